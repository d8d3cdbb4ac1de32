#include "foundation/XLog.h"

#include "foundation/XFileStream.h"

namespace corvia {

XLog browserLog("browser.log");  // NOLINT(cert-err58-cpp): built before main, never throws

namespace {

// The logs' directory, ending in '/'; empty for the current directory.
std::string& logDirectory() {
  static std::string directory;
  return directory;
}

}  // namespace

XLog::XLog(const char* fileName) : fileName_(fileName) {}

XLog::~XLog() = default;

void XLog::setDirectory(const std::string& directory) {
  logDirectory() = directory.empty() || directory.back() == '/' ? directory : directory + "/";
}

RWCString XLog::path() const {
  if (fileName_.startsWith("/")) {
    return fileName_;
  }
  return RWCString(logDirectory() + fileName_.str());
}

void XLog::begin(const char* line) {
  if (count_ == 0 && stream_ == nullptr) {
    const RWCString file = path();
    if (XFileStream::exists(file)) {
      auto stream = std::make_unique<XFileStream>();
      if (stream->open(file, XFileStream::kWrite | XFileStream::kKeep)) {
        stream->seekToEnd();
        stream_ = std::move(stream);
        writeText(line);
        writeText("\n");
      }
    }
  }
  ++count_;
}

void XLog::end(const char* line) {
  if (count_ == 0) {
    return;
  }
  if (--count_ == 0 && stream_ != nullptr) {
    writeText(line);
    writeText("\n");
    stream_.reset();
  }
}

void XLog::writeText(const char* text) {
  if (stream_ != nullptr && text != nullptr && *text != '\0') {
    stream_->writeString(text);
  }
}

XLog& operator<<(XLog& log, const char* text) {
  log.writeText(text);
  return log;
}

}  // namespace corvia
