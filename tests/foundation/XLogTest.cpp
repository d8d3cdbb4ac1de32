#include "foundation/XLog.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

std::string contentOf(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class XLogTest : public ::testing::Test {
 protected:
  void create() { std::ofstream(name_, std::ios::binary); }

  test::TempDir dir_;
  std::string name_ = dir_.path() + "/delivery.log";
  XLog log_{name_.c_str()};
};

TEST_F(XLogTest, WithoutTheFileNothingIsWritten) {
  log_.begin("--- Begin ---");
  log_ << "text";
  log_.end("--- End ---");
  EXPECT_EQ(log_.count(), 0);
  std::ifstream in(name_);
  EXPECT_FALSE(in.good()) << "the log is never created";
}

TEST_F(XLogTest, LinesEndWithLineFeedsOnly) {
  create();
  log_.begin("");
  log_.end("");
  EXPECT_EQ(contentOf(name_), "\n\n");
  log_.begin("b");
  log_ << "x"
       << ""
       << "\ty\n";
  log_.end("e");
  EXPECT_EQ(contentOf(name_), "\n\nb\nx\ty\ne\n") << "appended, never truncated";
}

TEST_F(XLogTest, NestedEntriesShareOneOpening) {
  create();
  log_.begin("1");
  log_.begin("2");
  log_ << "a\n";
  log_.end("inner");
  EXPECT_EQ(log_.count(), 1);
  log_ << "b\n";
  log_.end("outer");
  log_ << "after close\n";
  EXPECT_EQ(contentOf(name_), "1\na\nb\nouter\n");
}

TEST_F(XLogTest, FileCreatedLaterIsUsedFromTheNextOuterEntry) {
  log_.begin("lost");
  create();
  log_ << "lost too\n";
  log_.end("lost end");
  EXPECT_EQ(contentOf(name_), "");
  log_.begin("found");
  log_.end("done");
  EXPECT_EQ(contentOf(name_), "found\ndone\n");
}

TEST_F(XLogTest, UnbalancedEndDoesNotSilenceTheLog) {
  create();
  log_.end("stray");
  log_.end("stray");
  EXPECT_EQ(log_.count(), 0);
  log_.begin("b");
  log_.end("e");
  EXPECT_EQ(contentOf(name_), "b\ne\n");
}

TEST_F(XLogTest, FileThatCannotBeOpenedIsSkipped) {
  test::TempDir other;
  const std::string name = other.path() + "/crawl.log";
  ASSERT_TRUE(platform::makeDirectory(name));
  XLog log(name.c_str());
  log.begin("b");
  log << "x";
  EXPECT_EQ(log.count(), 1);
  log.end("e");
  EXPECT_EQ(log.count(), 0);
}

TEST_F(XLogTest, TheDirectoryGivenToTheLogsHoldsTheirFiles) {
  test::TempDir program;
  XLog log("browser.log");
  XLog::setDirectory(program.path());
  EXPECT_EQ(log.path(), program.path() + "/browser.log");
  EXPECT_EQ(log_.path(), name_) << "an absolute name stays as it is";
  std::ofstream(program.path() + "/browser.log", std::ios::binary).flush();
  log.begin("b");
  log << "x\n";
  log.end("e");
  EXPECT_EQ(contentOf(program.path() + "/browser.log"), "b\nx\ne\n");

  XLog::setDirectory(program.path() + "/");
  EXPECT_EQ(log.path(), program.path() + "/browser.log");
  XLog::setDirectory("");
  EXPECT_EQ(log.path(), "browser.log") << "relative to the current directory again";
}

// Passwords, query values and credential headers never reach a log; the rest of the text,
// paths and host names included, is kept so that the log still says which page it was.
TEST(XLogMaskTest, CredentialsAreMaskedAndTheRestKept) {
  struct Case {
    const char* name;
    const char* text;
    const char* logged;
  };

  const Case cases[] = {
      {"plain", "http://www.site.com/a/b.htm\n", "http://www.site.com/a/b.htm\n"},
      {"userinfo", "http://user:pw@www.site.com:81/x.gif", "http://***@www.site.com:81/x.gif"},
      {"at in the path", "http://host/a@b", "http://host/a@b"},
      {"query", "http://h/p.htm?token=s3cr3t&page=2#top", "http://h/p.htm?token=***&page=***#top"},
      {"bare query", "ftp://u@h/x?s3cr3t", "ftp://***@h/x?***"},
      {"url inside text", "Template Error: Slow reference to:http://a:b@h/?k=v x",
       "Template Error: Slow reference to:http://***@h/?k=*** x"},
      {"two urls", "<<< http://a:b@h/ \"https://c@d/?e=f\"",
       "<<< http://***@h/ \"https://***@d/?e=***\""},
      {"headers",
       "GET / HTTP/1.0\r\nAuthorization: Basic dXNlcjpwdw==\r\nCOOKIE: sid=1\r\n"
       "Set-Cookie: a=b\nproxy-authorization: x\r\nAccept: */*\r\n",
       "GET / HTTP/1.0\r\nAuthorization: ***\r\nCOOKIE: ***\r\nSet-Cookie: ***\n"
       "proxy-authorization: ***\r\nAccept: */*\r\n"},
      {"no url", "scheme:// alone", "scheme:// alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maskForLog(c.text), c.logged);
  }
}

TEST_F(XLogTest, WhatIsWrittenIsMasked) {
  create();
  log_.begin("");
  log_ << "http://user:password@www.site.com/x.gif?token=abc123"
       << "\n"
       << "*** Unavailable\n";
  log_.end("");
  const std::string written = contentOf(name_);
  EXPECT_EQ(written, "\nhttp://***@www.site.com/x.gif?token=***\n*** Unavailable\n\n");
}

}  // namespace
}  // namespace corvia
