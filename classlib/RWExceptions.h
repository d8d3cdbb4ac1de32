// The five exception classes of the class library. Each carries its message text, which
// callers show or log as it stands ("[READERR] Read error" and the like). The family:
//   RWxmsg -> RWExternalErr -> RWFileErr        (outside world: files, contents)
//   RWxmsg -> RWInternalErr -> RWBoundsErr      (the program's own checks, index errors)
// Thrown by value, caught by const reference at message dispatch and in main.
#pragma once

#include <stdexcept>
#include <string>

namespace corvia {

class RWxmsg : public std::runtime_error {
 public:
  explicit RWxmsg(const std::string& text) : std::runtime_error(text) {}

  // The message text.
  const char* why() const { return what(); }
};

class RWExternalErr : public RWxmsg {
 public:
  explicit RWExternalErr(const std::string& text) : RWxmsg(text) {}
};

class RWFileErr : public RWExternalErr {
 public:
  enum class ErrorType { kSeekErr, kReadErr, kWriteErr };

  RWFileErr(const std::string& text, ErrorType type) : RWExternalErr(text), type_(type) {}

  ErrorType errorType() const { return type_; }

  // The three file errors with their fixed texts.
  static RWFileErr seekError() { return RWFileErr("[SEEKERR] Seek error", ErrorType::kSeekErr); }

  static RWFileErr readError() { return RWFileErr("[READERR] Read error", ErrorType::kReadErr); }

  static RWFileErr writeError() {
    return RWFileErr("[WRITEERR] Write error", ErrorType::kWriteErr);
  }

 private:
  ErrorType type_;
};

class RWInternalErr : public RWxmsg {
 public:
  explicit RWInternalErr(const std::string& text) : RWxmsg(text) {}
};

class RWBoundsErr : public RWInternalErr {
 public:
  explicit RWBoundsErr(const std::string& text) : RWInternalErr(text) {}
};

}  // namespace corvia
