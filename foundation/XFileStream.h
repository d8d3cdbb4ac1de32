// XFileStream: a stream over one binary file, opened by mode bits. Every file of the program
// passes through it. Writes go straight to the file (there is no user-space buffer), and in
// append mode every write lands at the end whatever the position.
#pragma once

#include <cstdint>
#include <memory>

#include "classlib/RWFile.h"
#include "foundation/XInStream.h"
#include "foundation/XOutStream.h"
#include "foundation/XTime.h"

namespace corvia {

class XFileStream : public XInStream, public XOutStream {
 public:
  // Mode bits, combined with "|". The combinations in use: kRead (an existing file);
  // kWrite, alone or with kUpdate (create, or empty an existing file, and write from the
  // start); kWrite | kKeep (append at the end, creating a missing file). kAppend alone also
  // appends. Other combinations are refused.
  enum Mode : int32_t {
    kRead = 2,
    kWrite = 4,
    kAppend = 8,
    kUpdate = 16,
    kKeep = 32,
  };

  XFileStream() = default;
  ~XFileStream() override;
  XFileStream(const XFileStream&) = delete;
  XFileStream& operator=(const XFileStream&) = delete;

  // Opens `name` (closing a file already open); true when it is open afterwards. A file
  // opened for reading alone has its size taken once, here: reading it then costs no query
  // of the size per piece (bytes another program appends later are not seen).
  [[nodiscard]] bool open(const RWCString& name, int32_t mode);

  // Creates `name`, which must not exist yet, and opens it for writing and reading (closing
  // a file already open); true when it is open afterwards. False when the name exists, as
  // when the file cannot be made: the caller tells them apart with exists().
  [[nodiscard]] bool createNew(const RWCString& name);

  void close();

  bool isOpen() const { return file_ != nullptr; }

  // True when `name` exists (file or directory).
  static bool exists(const RWCString& name);

  // The modification time of `name`; XTime 0 when the file cannot be examined.
  static XTime modificationTime(const RWCString& name);

  // XSeekable
  int32_t position() override;

  int32_t seek(int32_t p) override;

  int32_t size() override;

  // XInStream
  // Reads min (n, size - position) bytes; returns that count when all could be read, else 0.
  int32_t readRaw(char* buffer, int32_t n) override;

  // The file, when it is open for reading alone (its size then stays the one taken at
  // opening, so a sender may go by size()).
  const platform::File* sendableFile() override;

  // XOutStream
  using XOutStream::write;

  int32_t write(const char* buffer, int32_t n) override;

 private:
  std::unique_ptr<RWFile> file_;
  int32_t readOnlySize_ = -1;  // the size taken at opening, for kRead alone; else -1
};

}  // namespace corvia
