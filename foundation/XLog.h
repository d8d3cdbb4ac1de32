// XLog: a named append-only log file that writes only when its file already exists, so a
// user turns a log on by creating the file. The program never creates, truncates or rotates
// a log. begin/end pairs nest: the outermost begin opens the file and writes its line, the
// end that closes the last open entry writes its line and closes the file; lines written
// in between are appended as they are. Lines end with a single "\n". The program's logs are
// global objects; the application gives them their one directory at start-up. Whatever is
// written passes maskForLog first, so no log holds a password, a query value or a cookie.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "classlib/RWCString.h"

namespace corvia {

class XFileStream;

// `text` with what must not reach a log masked as "***": the user name and password of
// every URL ("http://user:pw@host/" becomes "http://***@host/"), the value of every
// query parameter ("?token=abc&x" becomes "?token=***&***"), and the values of the
// header lines Authorization, Proxy-Authorization, Cookie and Set-Cookie. The rest, paths
// and host names included, stays as it is, so a log still tells which page it was.
std::string maskForLog(std::string_view text);

class XLog {
 public:
  // `fileName` is the file's name, in the logs' directory (relative to the current directory
  // until one is set); an absolute name stays as it is.
  explicit XLog(const char* fileName);
  ~XLog();
  XLog(const XLog&) = delete;
  XLog& operator=(const XLog&) = delete;

  // Opens an entry. When no entry is open and the file exists, the file is opened for
  // appending and `line` + "\n" written.
  void begin(const char* line);

  // Closes an entry; the last one writes `line` + "\n" and closes the file. An end without
  // an open entry does nothing.
  void end(const char* line);

  // Puts the files of every log in `directory` ("" takes the names relative to the current
  // directory again). Takes effect at the next begin that opens a file.
  static void setDirectory(const std::string& directory);

  // The file's path as begin opens it.
  RWCString path() const;

  // The number of open entries.
  int32_t count() const { return count_; }

  // Writes `text`, masked by maskForLog, while the file is open.
  friend XLog& operator<<(XLog& log, const char* text);

 private:
  void writeText(const char* text);

  int32_t count_ = 0;
  std::unique_ptr<XFileStream> stream_;
  RWCString fileName_;
};

// The proxy's log of browser requests, "browser.log" in the program directory.
extern XLog browserLog;

}  // namespace corvia
