/*
 * Pins down how the OEM settings are read from key=value text and which defaults stand in for
 * missing or unusable values. Most tests feed short strings through an in-memory stream, each into
 * a fresh config, so no value carries over from one case to the next. The last test goes through
 * load on a temporary directory instead, first without a file, then with a copy of the shipped
 * one, then after one entry is rewritten; those steps share the directory and depend on their
 * order.
 */
#include "shell/PCOemConfig.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"
#include "platform/Profile.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

std::string s(const RWCString& text) {
  return text.str();
}

PCOemConfig parsed(const std::string& text) {
  XMemoryStream stream;
  stream.write(text.data(), static_cast<int32_t>(text.size()));
  // Back to the first byte, so that read sees the text just written.
  stream.seek(0);
  PCOemConfig config;
  config.read(stream);
  return config;
}

TEST(PCOemConfigTest, Defaults) {
  PCOemConfig c = parsed("");
  EXPECT_EQ(c.proxyPort(), 384);
  EXPECT_EQ(s(c.proxyAddress()), "127.0.0.1");
  EXPECT_TRUE(c.templateCaching());
  EXPECT_EQ(s(c.loggerCommandLine()), "");
  EXPECT_EQ(s(c.patchSpecUrl()), "");
  EXPECT_EQ(s(c.registryPath()), "registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/");
  EXPECT_EQ(s(c.preferredExe()), "velko");
  EXPECT_EQ(s(c.versionId()), "1.0");
  EXPECT_EQ(s(c.productName()), "Velko");
  EXPECT_EQ(s(c.productClass()), "");
  EXPECT_TRUE(c.setsHomePage());
  EXPECT_TRUE(c.showSplash());
  EXPECT_EQ(c.patchCheckFreq(), 0);
}

TEST(PCOemConfigTest, PortsAndNumbers) {
  // A number outside 1 to 65535, or a value with no leading digits, gives the default 384 instead
  // of being clamped: 70000 becomes 384, not 65535. Trailing letters are dropped (99x is 99),
  // quotes are removed and the key's case does not matter.
  const std::pair<const char*, int32_t> ports[] = {
      {"proxyport=8080", 8080}, {"proxyport=65535", 65535}, {"proxyport=1", 1},
      {"proxyport=abc", 384},   {"proxyport=70000", 384},   {"proxyport=0", 384},
      {"proxyport=-5", 384},    {"proxyport=", 384},        {"proxyport=\"9090\"", 9090},
      {"proxyport=99x", 99},    {"PROXYPORT=81", 81},
  };
  for (const auto& [text, port] : ports) {
    EXPECT_EQ(parsed(text).proxyPort(), port) << text;
  }
  EXPECT_EQ(parsed("patchcheckfreq=3600").patchCheckFreq(), 3600);
  EXPECT_EQ(parsed("patchcheckfreq=soon").patchCheckFreq(), 0);
}

TEST(PCOemConfigTest, BooleansAreTrueOnlyForYes) {
  // An empty value is not the same as an absent key: "showsplash=" gives false, while leaving the
  // key out gives true. The empty case also shows that a value stops at the blank and does not
  // take in the next pair.
  const std::pair<const char*, bool> cases[] = {
      {"yes", true}, {"YES", true},   {"Yes", true},     {"no", false},
      {"1", false},  {"true", false}, {"\"yes\"", true}, {"", false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    PCOemConfig c = parsed(std::string("showsplash=") + value + " sethomepage=" + value +
                           " templatecaching=" + value);
    EXPECT_EQ(c.showSplash(), expected);
    EXPECT_EQ(c.setsHomePage(), expected);
    EXPECT_EQ(c.templateCaching(), expected);
  }
}

TEST(PCOemConfigTest, TextsQuotesSeparatorsAndUnknownKeys) {
  PCOemConfig quoted = parsed(
      "[CorviaDownloader]\r\nloggercommandline=\"C:\\Corvia Downloader\\corviarun.exe\"\r\n"
      "productname=Fresh\r\n");
  EXPECT_EQ(s(quoted.loggerCommandLine()), "C:\\Corvia Downloader\\corviarun.exe");
  EXPECT_EQ(s(quoted.productName()), "Fresh");

  PCOemConfig unquoted = parsed("loggercommandline=C:\\Corvia Downloader\\corviarun.exe\n");
  EXPECT_EQ(s(unquoted.loggerCommandLine()), "C:\\Corvia") << "the value ends at a blank";

  // Tabs, line ends and runs of blanks all separate pairs. The unknown key "colour" and the bare
  // word "unknown" are passed over without disturbing the pair after them, and the last value ends
  // with the text.
  PCOemConfig mixed = parsed(
      "colour=red\tproductclass=MyCls\tpatchspecurl=http://patch.example/patch.htm\n"
      "proxyaddress=0.0.0.0   versionid=2.5 unknown registrypath=registry://HKEY_CURRENT_USER/X/");
  EXPECT_EQ(s(mixed.productClass()), "MyCls");
  EXPECT_EQ(s(mixed.patchSpecUrl()), "http://patch.example/patch.htm");
  EXPECT_EQ(s(mixed.proxyAddress()), "0.0.0.0");
  EXPECT_EQ(s(mixed.versionId()), "2.5");
  EXPECT_EQ(s(mixed.registryPath()), "registry://HKEY_CURRENT_USER/X/");
  EXPECT_EQ(s(mixed.productName()), "Velko") << "absent keys keep their defaults";
}

std::filesystem::path shippedFile() {
  // Three parent steps drop the file name, "shell" and "tests", leaving the source root.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" /
         "TEMPLATE" / "oem.cfg";
}

TEST(PCOemConfigTest, LoadsTheShippedFileAndTheFrontEndsLoggerEntry) {
  test::TempDir dir;
  XPath templateDir;
  templateDir.set(RWCString(dir.path()), true);

  // Must come before the copy below, while the directory still has no oem.cfg.
  PCOemConfig none;
  none.load(templateDir);
  EXPECT_EQ(none.proxyPort(), 384) << "no file: every default";
  EXPECT_EQ(s(none.directory()), dir.path() + "/");

  // Works on a copy because the profile writer below changes the file in place.
  std::filesystem::copy_file(shippedFile(), dir.path() + "/oem.cfg");
  PCOemConfig shipped;
  shipped.load(templateDir);
  // 8384 differs from the built-in 384, so this line proves the file was read; the other expected
  // values equal the defaults.
  EXPECT_EQ(shipped.proxyPort(), 8384);
  EXPECT_EQ(s(shipped.proxyAddress()), "127.0.0.1");
  EXPECT_EQ(s(shipped.productName()), "Velko");
  EXPECT_EQ(s(shipped.productClass()), "");
  EXPECT_EQ(s(shipped.loggerCommandLine()), "");
  EXPECT_EQ(s(shipped.patchSpecUrl()), "");
  EXPECT_EQ(s(shipped.registryPath()), "registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/");
  EXPECT_TRUE(shipped.templateCaching());
  EXPECT_TRUE(shipped.showSplash());
  EXPECT_TRUE(shipped.setsHomePage());
  EXPECT_EQ(shipped.patchCheckFreq(), 0);

  // The front end sets its logger through the private-profile writer; the entry replaces
  // the shipped one in place and is read whole.
  ASSERT_TRUE(platform::writeProfileString(dir.path() + "/oem.cfg", "CorviaDownloader",
                                           "loggercommandline",
                                           "\"/opt/Corvia Downloader/corviarun.exe\""));
  // A fresh object, so both values come from the rewritten file. The path contains a blank and
  // survives only because it was written with quotes; the port shows that the other entries were
  // kept.
  PCOemConfig written;
  written.load(templateDir);
  EXPECT_EQ(s(written.loggerCommandLine()), "/opt/Corvia Downloader/corviarun.exe");
  EXPECT_EQ(written.proxyPort(), 8384);
}

}  // namespace
}  // namespace corvia
