/*
 * Appends masked text to log files that already exist. begin and end count nested entries: the
 * outermost begin opens the stream, the last end closes it, and text arriving while no stream is
 * open is dropped. All output passes writeText, which runs maskForLog on it; the masking keeps no
 * state between calls and takes the start of each text as the start of a line. The directory is
 * one string shared by all logs.
 */
#include "foundation/XLog.h"

#include "foundation/XFileStream.h"

namespace corvia {

XLog browserLog("browser.log");  // NOLINT(cert-err58-cpp): built before main, never throws

namespace {

bool endsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
         c == '>';
}

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Appends the URL `url` (scheme, "://" and the rest up to its end) with its user
// information and query values masked.
void appendMaskedUrl(std::string& out, std::string_view url) {
  const size_t authority = url.find("://") + 3;
  size_t hostEnd = authority;
  while (hostEnd < url.size() && url[hostEnd] != '/' && url[hostEnd] != '?' &&
         url[hostEnd] != '#') {
    ++hostEnd;
  }
  // The last '@' counts: a password may hold one itself, and cutting at the first would copy the
  // rest of it to the log.
  const size_t at = url.substr(authority, hostEnd - authority).rfind('@');
  out.append(url.substr(0, authority));
  if (at != std::string_view::npos) {
    out.append("***");
    out.append(url.substr(authority + at, hostEnd - authority - at));
  } else {
    out.append(url.substr(authority, hostEnd - authority));
  }
  const size_t query = url.find('?', hostEnd);
  if (query == std::string_view::npos) {
    out.append(url.substr(hostEnd));
    return;
  }
  out.append(url.substr(hostEnd, query + 1 - hostEnd));
  const size_t fragment = url.find('#', query);
  const std::string_view params = url.substr(
      query + 1, (fragment == std::string_view::npos ? url.size() : fragment) - query - 1);
  size_t pos = 0;
  // The bound is inclusive so that an empty last parameter still gets its turn; pos then becomes
  // params.size() + 1 and ends the loop.
  while (pos <= params.size()) {
    size_t end = params.find('&', pos);
    if (end == std::string_view::npos) {
      end = params.size();
    }
    const std::string_view param = params.substr(pos, end - pos);
    const size_t equals = param.find('=');
    // A parameter without '=' is masked whole, because the value may be all there is. Otherwise
    // the first '=' splits, so "a=b=c" becomes "a=***".
    if (equals != std::string_view::npos) {
      out.append(param.substr(0, equals + 1));
      out.append("***");
    } else if (!param.empty()) {
      out.append("***");
    }
    if (end < params.size()) {
      out.push_back('&');
    }
    pos = end + 1;
  }
  if (fragment != std::string_view::npos) {
    out.append(url.substr(fragment));
  }
}

// The length of the header name at the start of `line` when its value must be masked.
size_t secretHeaderName(std::string_view line) {
  for (std::string_view name :
       {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"}) {
    if (line.size() >= name.size()) {
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) {
        // Only the line's letters are lowered, so the names in the list must be written in lower
        // case.
        const char c = line[i];
        same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == name[i];
      }
      if (same) {
        return name.size();
      }
    }
  }
  return 0;
}

// The logs' directory, ending in '/'; empty for the current directory.
std::string& logDirectory() {
  // Built at first use, so global logs can rely on it whatever the order in which globals are
  // constructed.
  static std::string directory;
  return directory;
}

}  // namespace

std::string maskForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  bool lineStart = true;
  while (pos < text.size()) {
    if (lineStart) {
      lineStart = false;
      if (const size_t name = secretHeaderName(text.substr(pos)); name != 0) {
        out.append(text.substr(pos, name));
        out.append(" ***");
        // Skips to the line break but does not consume it: the next turns copy it, and its '\n'
        // sets lineStart again for the following header.
        pos = text.find_first_of("\r\n", pos);
        if (pos == std::string_view::npos) {
          break;
        }
        continue;
      }
    }
    const char c = text[pos];
    if (c == '\n') {
      lineStart = true;
    }
    if (c == ':' && text.substr(pos, 3) == "://" && pos > 0 && isSchemeChar(text[pos - 1])) {
      size_t start = pos;
      while (start > 0 && isSchemeChar(text[start - 1])) {
        --start;
      }
      size_t end = pos + 3;
      while (end < text.size() && !endsUrl(text[end])) {
        ++end;
      }
      out.resize(out.size() - (pos - start));
      appendMaskedUrl(out, text.substr(start, end - start));
      pos = end;
      continue;
    }
    out.push_back(c);
    ++pos;
  }
  return out;
}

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
  // Only the outermost begin looks for the file; one created during an open entry is picked up
  // after the count has returned to 0.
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
  // Counts even when no file was opened, so that each end still matches its begin.
  ++count_;
}

void XLog::end(const char* line) {
  if (count_ == 0) {
    return;
  }
  // The decrement must come first in the condition, so that inner ends are counted whether or not
  // a stream is open.
  if (--count_ == 0 && stream_ != nullptr) {
    writeText(line);
    writeText("\n");
    stream_.reset();
  }
}

void XLog::writeText(const char* text) {
  if (stream_ != nullptr && text != nullptr && *text != '\0') {
    const std::string masked = maskForLog(text);
    stream_->writeString(masked.c_str());
  }
}

XLog& operator<<(XLog& log, const char* text) {
  log.writeText(text);
  return log;
}

}  // namespace corvia
