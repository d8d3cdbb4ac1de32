#include "foundation/XInStream.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XBufferedReader.h"
#include "foundation/XFileStream.h"
#include "foundation/XMemoryStream.h"
#include "foundation/XSubStream.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

using namespace std::string_literals;

// One stream of every kind over the same bytes.
class AnyStream {
 public:
  enum class Kind { kMemory, kFile, kBuffered, kSubOfMemory, kSubOfFile };

  AnyStream(Kind kind, const std::string& bytes, int32_t window = 0) {
    switch (kind) {
      case Kind::kMemory:
        stream_ = memoryOf(bytes);
        break;
      case Kind::kFile:
        stream_ = fileOf(bytes);
        break;
      case Kind::kBuffered:
        source_ = memoryOf(bytes);
        stream_ = std::make_unique<XBufferedReader>(*source_, window);
        break;
      case Kind::kSubOfMemory:
      case Kind::kSubOfFile: {
        // The range sits between bytes that would change the lines if they leaked in.
        const std::string framed = "\r\nxx" + bytes + "yy\r\n";
        source_ = kind == Kind::kSubOfMemory ? memoryOf(framed) : fileOf(framed);
        stream_ = std::make_unique<XSubStream>(*source_, 4, static_cast<int32_t>(bytes.size()));
        break;
      }
    }
  }

  XInStream& operator*() { return *stream_; }

 private:
  static std::unique_ptr<XInStream> memoryOf(const std::string& bytes) {
    auto m = std::make_unique<XMemoryStream>();
    m->write(RWCString(bytes));
    m->rewind();
    return m;
  }

  std::unique_ptr<XInStream> fileOf(const std::string& bytes) {
    const std::string name = dir_.path() + "/f";
    {
      XFileStream w;
      EXPECT_TRUE(w.open(name, XFileStream::kWrite));
      w.write(RWCString(bytes));
    }
    auto f = std::make_unique<XFileStream>();
    EXPECT_TRUE(f->open(name, XFileStream::kRead));
    return f;
  }

  test::TempDir dir_;
  std::unique_ptr<XInStream> source_;
  std::unique_ptr<XInStream> stream_;
};

struct StreamCase {
  const char* name;
  AnyStream::Kind kind;
  int32_t window;
};

const StreamCase kStreams[] = {
    {"memory", AnyStream::Kind::kMemory, 0},
    {"file", AnyStream::Kind::kFile, 0},
    {"buffered 1", AnyStream::Kind::kBuffered, 1},
    {"buffered 2", AnyStream::Kind::kBuffered, 2},
    {"buffered 3", AnyStream::Kind::kBuffered, 3},
    {"buffered 256", AnyStream::Kind::kBuffered, 256},
    {"sub of memory", AnyStream::Kind::kSubOfMemory, 0},
    {"sub of file", AnyStream::Kind::kSubOfFile, 0},
};

TEST(XInStreamTest, LinesReadAlikeOverEveryStreamKind) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    std::string last;  // what the string holds when readLine gives false
  };

  const Case cases[] = {
      {"crlf, lf, no end", "a\r\nb\nc", {"a", "b"}, "c"},
      {"cr lf lf is one end", "a\r\n\nb", {"a"}, "b"},
      {"lf cr cr is one end", "a\n\r\rb", {"a"}, "b"},
      {"cr cr lf", "a\r\r\nb", {"a", ""}, "b"},
      {"cr alone", "a\rb\r", {"a", "b"}, ""},
      {"nul ends a line", "a\0b\n"s, {"a", "b"}, ""},
      {"nul runs", "\0\0x"s, {"", ""}, "x"},
      {"high bytes", "\xFFz\r\n\x80", {"\xFFz"}, "\x80"},
      {"empty", "", {}, ""},
      {"one terminated line", "x\r\n", {"x"}, ""},
      {"long line", std::string(700, 'q') + "\n", {std::string(700, 'q')}, ""},
  };
  for (const StreamCase& k : kStreams) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.name);
      AnyStream stream(k.kind, c.bytes, k.window);
      std::vector<std::string> got;
      RWCString line;
      while ((*stream).readLine(line) && got.size() < 100) {
        got.push_back(line.str());
      }
      EXPECT_EQ(got, c.lines);
      EXPECT_EQ(line.str(), c.last);
      EXPECT_TRUE((*stream).atEnd());
      EXPECT_FALSE((*stream).readLine(line)) << "false again at the end";
    }
  }
}

TEST(XInStreamTest, ReadWhileStopsOnTheFirstOtherByte) {
  for (const StreamCase& k : kStreams) {
    SCOPED_TRACE(k.name);
    {
      AnyStream stream(k.kind, "123abc", k.window);
      RWCString s;
      (*stream).readWhile(s, "0123456789");
      EXPECT_EQ(s, "123");
      char c = 0;
      EXPECT_EQ((*stream).readRaw(&c, 1), 1);
      EXPECT_EQ(c, 'a');
    }
    {
      AnyStream stream(k.kind, "11\0"s + "1", k.window);
      RWCString s("x");
      (*stream).readWhile(s, "1", true);
      EXPECT_EQ(s, "x11");
      EXPECT_EQ((*stream).position(), 2) << "a NUL ends the run and is given back";
    }
    {
      AnyStream stream(k.kind, "777", k.window);
      RWCString s;
      (*stream).readWhile(s, "7");
      EXPECT_EQ(s, "777");
      EXPECT_TRUE((*stream).atEnd());
    }
  }
}

TEST(XInStreamTest, ReadStringAndCopyToTakeWhatThereIs) {
  const std::string bytes = std::string(600, 'a') + "\0b"s;
  for (const StreamCase& k : kStreams) {
    SCOPED_TRACE(k.name);
    AnyStream stream(k.kind, bytes, k.window);
    RWCString s("old");
    (*stream).readString(s, 300);
    EXPECT_EQ(s.str(), std::string(300, 'a'));
    (*stream).readString(s, 1000);
    EXPECT_EQ(s.str(), bytes.substr(300));
    (*stream).readString(s, 10);
    EXPECT_TRUE(s.isNull()) << "nothing left replaces the content";

    (*stream).seek(100);
    XMemoryStream out;
    EXPECT_EQ((*stream).copyTo(out), 502);
    out.rewind();
    out.readString(s, 1000);
    EXPECT_EQ(s.str(), bytes.substr(100));
  }
}

TEST(XInStreamTest, SearchesGiveTheStopByteUnsigned) {
  for (const StreamCase& k : kStreams) {
    SCOPED_TRACE(k.name);
    AnyStream stream(k.kind,
                     "ab\xFF"
                     "cd",
                     k.window);
    RWCString s;
    EXPECT_EQ((*stream).readUntil(s, "\xFF;"), 0xFF);
    EXPECT_EQ(s, "ab");
    XMemoryStream out;
    (*stream).skip(1);
    const int r = (*stream).copyUntil(out, ";,");
    EXPECT_TRUE(r == -1 || r == 0) << "end of data";
    EXPECT_EQ(out.size(), 2);
    EXPECT_EQ((*stream).readUntil(s, ";,"), -1);
    EXPECT_TRUE(s.isNull());
  }
}

TEST(XInStreamTest, WritesKeepBytesAndEndLinesWithCrLf) {
  XMemoryStream m;
  m.writeLine("x");
  EXPECT_EQ(m.write(RWCString("a\0b", 3)), 3);
  EXPECT_EQ(m.writeString("c\0d"), 1);
  m.rewind();
  RWCString s;
  m.readString(s, 100);
  EXPECT_EQ(s, RWCString("x\r\na\0bc", 7));
}

}  // namespace
}  // namespace corvia
