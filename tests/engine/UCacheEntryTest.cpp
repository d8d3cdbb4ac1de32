#include "engine/UCacheEntry.h"

#include <string>

#include <gtest/gtest.h>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

std::string readAll(const std::string& name) {
  RWFile f(name, "rb");
  std::string out(static_cast<size_t>(f.size()), '\0');
  EXPECT_TRUE(f.Read(out.data(), out.size()));
  return out;
}

void writeAll(const std::string& name, const std::string& bytes) {
  RWFile f(name, "wb+");
  ASSERT_TRUE(f.Write(bytes.data(), bytes.size()));
}

UCacheEntry sample(int32_t version) {
  UCacheEntry e;
  e.version = version;
  e.url.set("http://h/a.htm", 0);
  e.redirectUrl.set("http://h/b.htm", 0);
  e.hitCount = 3;
  e.fetchTime = XTime(0x01020304);
  e.title = "Caf\xC3\xA9 \xFF";
  e.headers = "Content-Type: text/html\r\n";
  e.size = 1234;
  e.parentUrl.set("http://h/", 0);
  e.linkDepth = -7;
  e.kind = UCacheEntry::Kind::kUnauthorized;
  return e;
}

TEST(UCacheEntryTest, RecordBytesForEachVersion) {
  const std::string common =
      test::lengthPrefixed("http://h/a.htm") + test::lengthPrefixed("http://h/b.htm") +
      test::le32Bytes(3) + test::le32Bytes(0x01020304) + test::lengthPrefixed("Caf\xC3\xA9 \xFF") +
      test::lengthPrefixed("Content-Type: text/html\r\n") + test::le32Bytes(1234);

  struct Case {
    int32_t version;
    std::string bytes;
  };

  const Case cases[] = {
      {1, common},
      {2, common + test::lengthPrefixed("http://h/")},
      {3, common + test::lengthPrefixed("http://h/") + test::le32Bytes(0xFFFFFFF9)},
      {4, common + test::lengthPrefixed("http://h/") + test::le32Bytes(0xFFFFFFF9) +
              std::string("\x04\x00", 2)},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string name = dir.path() + "/r" + std::to_string(c.version);
    const UCacheEntry e = sample(c.version);
    {
      RWFile f(name, "wb+");
      e.saveOn(f);
    }
    EXPECT_EQ(readAll(name), c.bytes);
    EXPECT_EQ(e.storedSize(), c.bytes.size());

    RWFile f(name, "rb");
    UCacheEntry back;
    back.version = c.version;
    back.restoreFrom(f);
    EXPECT_EQ(back.url.text(0), "http://h/a.htm");
    EXPECT_EQ(back.title, "Caf\xC3\xA9 \xFF");
    EXPECT_EQ(back.fetchTime.seconds(), 0x01020304U);
    EXPECT_EQ(back.size, 1234U);
    EXPECT_EQ(back.parentUrl.text(0), c.version > 1 ? "http://h/" : "");
    EXPECT_EQ(back.linkDepth, c.version > 2 ? -7 : -1);
    // Before version 4 the kind comes from the redirect URL.
    EXPECT_EQ(back.kind,
              c.version > 3 ? UCacheEntry::Kind::kUnauthorized : UCacheEntry::Kind::kRedirect);
  }
}

TEST(UCacheEntryTest, FreshEntryWithTenByteUrlIs48Bytes) {
  UCacheEntry e;
  e.url.set("http://h/x", 0);
  EXPECT_EQ(e.storedSize(), 48U);
}

TEST(UCacheEntryTest, OldRecordWithoutRedirectIsADocument) {
  test::TempDir dir;
  const std::string name = dir.path() + "/v1";
  writeAll(name, test::lengthPrefixed("http://h/a") + test::lengthPrefixed("") +
                     test::le32Bytes(0) + test::le32Bytes(5) + test::lengthPrefixed("") +
                     test::lengthPrefixed("") + test::le32Bytes(0));
  RWFile f(name, "rb");
  UCacheEntry e;
  e.version = 1;
  e.restoreFrom(f);
  EXPECT_EQ(e.kind, UCacheEntry::Kind::kDocument);
  EXPECT_TRUE(e.redirectUrl.isEmpty());
  EXPECT_TRUE(e.parentUrl.isEmpty());
  EXPECT_EQ(e.linkDepth, -1);
}

TEST(UCacheEntryTest, DamagedRecordsRaiseTheReadError) {
  const std::string good = test::lengthPrefixed("http://h/a") + test::lengthPrefixed("") +
                           test::le32Bytes(0) + test::le32Bytes(5) + test::lengthPrefixed("t") +
                           test::lengthPrefixed("") + test::le32Bytes(0) +
                           test::lengthPrefixed("") + test::le32Bytes(0) + std::string("\0\0", 2);

  struct Case {
    const char* name;
    std::string bytes;
  };

  const Case cases[] = {
      {"empty url", test::lengthPrefixed("") + good.substr(14)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"huge length",
       test::lengthPrefixed("http://h/a") + test::le32Bytes(0xFFFFFFF0) + std::string(40, 'x')},
      {"empty file", ""},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.path() + "/bad";
    writeAll(name, c.bytes);
    RWFile f(name, "rb");
    UCacheEntry e;
    try {
      e.restoreFrom(f);
      ADD_FAILURE() << "no exception";
    } catch (const RWFileErr& err) {
      EXPECT_STREQ(err.why(), "[READERR] Read error");
    }
  }
}

TEST(UCacheEntryTest, RecordLimitBoundsTheTexts) {
  test::TempDir dir;
  const std::string name = dir.path() + "/lim";
  writeAll(name, test::lengthPrefixed("http://h/a") + std::string(64, '\0'));
  RWFile f(name, "rb");
  UCacheEntry e;
  EXPECT_THROW(e.restoreFrom(f, 8), RWFileErr);
}

TEST(UCacheEntryTest, ContentTypeComesFromHeaderThenExtensionAndIsRemembered) {
  struct Case {
    const char* name;
    const char* url;
    const char* headers;
    const char* type;
  };

  const Case cases[] = {
      {"header wins", "http://h/p.gif", "Server: x\r\ncontent-type:  text/plain\r\n", "text/plain"},
      {"parameters kept", "http://h/p", "Content-Type: text/html; charset=utf-8\r\n",
       "text/html; charset=utf-8"},
      {"extension", "http://h/p.JPG", "Server: x\r\n", "image/jpeg"},
      {"unknown extension", "http://h/p.png", "", ""},
      {"no extension", "http://h/dir/", "", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UCacheEntry e;
    e.url.set(c.url, 0);
    e.headers = c.headers;
    EXPECT_EQ(e.contentType(), c.type);
  }
  UCacheEntry e;
  e.url.set("http://h/p.gif", 0);
  EXPECT_EQ(e.contentType(), "image/gif");
  e.headers = "Content-Type: text/plain\r\n";
  EXPECT_EQ(e.contentType(), "image/gif") << "the first answer is remembered";
}

TEST(UCacheEntryTest, MediaTypeDropsParametersBlanksAndCase) {
  EXPECT_EQ(mediaType("Text/HTML; charset=utf-8"), "text/html");
  EXPECT_EQ(mediaType("  image/gif  "), "image/gif");
  EXPECT_EQ(mediaType("text/html"), "text/html");
  EXPECT_EQ(mediaType(";x"), "");
  EXPECT_EQ(mediaType(""), "");
}

}  // namespace
}  // namespace corvia
