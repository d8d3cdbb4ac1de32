#include "engine/USite.h"

#include <cstdio>
#include <utility>

#include "engine/UCacheMgr.h"
#include "foundation/CCELL.h"
#include "foundation/XAttrList.h"
#include "foundation/XInStream.h"
#include "foundation/XOutStream.h"
#include "foundation/XTextHelpers.h"
#include "platform/Ascii.h"
#include "transport/HttpUtil.h"

namespace corvia {

namespace {

constexpr const char* kSeparators = " \r\n\t";

USiteSealer& sealer() {
  static USiteSealer current;
  return current;
}

platform::ProtectResult protectValue(std::string_view plain, std::string& blob) {
  const USiteSealer& s = sealer();
  return s.protect ? s.protect(plain, blob) : platform::protectSecret(plain, blob);
}

platform::UnprotectResult unprotectValue(std::string_view blob, std::string& plain) {
  const USiteSealer& s = sealer();
  return s.unprotect ? s.unprotect(blob, plain) : platform::unprotectSecret(blob, plain);
}

// The inverse of urlEscape: every "%XX" becomes its byte and nothing else changes (no '+'
// or '&' mapping, which would change stored login data on the way back).
RWCString percentDecode(const RWCString& text) {
  std::string out;
  const std::string& s = text.str();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && platform::hexValue(s[i + 1]) >= 0 &&
        platform::hexValue(s[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(platform::hexValue(s[i + 1]) * 16 + platform::hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return RWCString(std::move(out));
}

RWCString escaped(RWCString text) {
  urlEscape(text);
  return text;
}

RWCString base64Of(const RWCString& text) {
  RWCString out;
  base64Encode(text, out);
  return out;
}

RWCString fromBase64(const RWCString& text) {
  RWCString out;
  base64Decode(text, out);
  return out;
}

RWCString decimal(int64_t v) {
  return RWCString(std::to_string(v));
}

bool findNumber(const XAttrList& line, const char* name, int32_t& out) {
  RWCString value;
  if (!line.findValue(name, value)) {
    return false;
  }
  out = decimalValue(value);
  return true;
}

}  // namespace

USite::USite() : spec_(std::make_unique<USiteSpec>()) {}

USite::~USite() = default;

void USite::setSealer(USiteSealer s) {
  sealer() = std::move(s);
}

void USite::init(const RWCString& packageUrl, const RWCString& category) {
  packageUrl_ = packageUrl;
  category_ = category;
}

void USite::reset() {
  stopDelivery();
  session_.reset();
  spec_ = std::make_unique<USiteSpec>();
  loginRequest_ = CHttpRequest();
  userName_.clear();
  password_.clear();
  unreadablePassword_.clear();
  category_.clear();
  publications_.clear();
  pageCount_ = pageSize_ = maxPages_ = maxKB_ = maxPageKB_ = 0;
  updateLength_ = XTimeSpan();
}

void USite::setCredentials(const RWCString& userName, const RWCString& password) {
  userName_ = userName;
  password_ = password;
  unreadablePassword_.clear();
}

bool USite::hasLoginRequest() const {
  return loginRequest_.method() != CHttpRequest::kMethodUnknown && !loginRequest_.url().isEmpty();
}

RWCString USite::seal(const RWCString& plain) {
  if (plain.isNull()) {
    return RWCString();
  }
  std::string blob;
  if (protectValue(plain.view(), blob) != platform::ProtectResult::kOk) {
    // Without a key nothing is written in the clear: the value is lost from the record,
    // and the user is told once per record.
    std::fprintf(stderr,
                 "delivery: a subscription's secret could not be sealed; it is not stored\n");
    return RWCString();
  }
  return base64Of(RWCString(std::move(blob)));
}

RWCString USite::unseal(const RWCString& value,
                        const std::function<RWCString(const RWCString&)>& legacy,
                        bool& unreadable) {
  unreadable = false;
  if (value.isNull()) {
    return RWCString();
  }
  std::string plain;
  switch (unprotectValue(fromBase64(value).view(), plain)) {
    case platform::UnprotectResult::kOk:
      return RWCString(std::move(plain));
    case platform::UnprotectResult::kNotProtected:
      return legacy(value);
    case platform::UnprotectResult::kFailed:
      break;
  }
  unreadable = true;
  return RWCString();
}

void USite::write(XOutStream& out) const {
  XAttrList line(RWCString(), kSeparators);
  line.append("sponsor", packageUrl_);
  line.append("eusername", base64Of(userName_));
  line.append("epassword", password_.isNull() && !unreadablePassword_.isNull() ? unreadablePassword_
                                                                               : seal(password_));
  if (!error_.isNull()) {
    line.append("error", error_);
  }
  if (!configVersion_.isNull()) {
    line.append("configversion", configVersion_);
  }
  if (!category_.isNull()) {
    line.append("category", category_);
  }
  if (lastUpdate_.isValid()) {
    CCELL time;
    time.setTime(lastUpdate_);
    line.appendCell("lastupd", time);
  }
  line.append("updlength", decimal(updateLength_.seconds()));
  line.append("pagesize", decimal(pageSize_));
  line.append("maxk", decimal(maxKB_));
  line.append("maxpages", decimal(maxPages_));
  line.append("maxpagek", decimal(maxPageKB_));
  line.append("pagecount", decimal(pageCount_));
  for (int32_t i = 0; i < publications_.entries(); ++i) {
    line.append("publication", publications_[i]);
  }
  if (hasLoginRequest()) {
    line.append("loginmethod", CHttpRequest::methodName(loginRequest_.method()));
    line.append("loginurl", loginRequest_.url().text());
    line.append("logincontent", seal(escaped(loginRequest_.body())));
    line.append("loginrequest", seal(escaped(loginRequest_.headersText())));
  }
  if (schedule_.kind() != USchedule::kNever) {
    line.append("updschedule", schedule_.text());
  }
  out.write(line.text(" "));
  out.write("\r\n", 2);
  spec_->write(out, 0, false);
}

bool USite::read(XInStream& in) {
  RWCString text;
  do {
    if (!in.readLine(text)) {
      return false;
    }
  } while (text.isNull());
  if (in.position() >= in.size()) {
    return false;
  }
  const XAttrList line(text, kSeparators);
  RWCString value;
  bool unreadable = false;
  if (line.findValue("sponsor", value)) {
    packageUrl_ = value;
  }
  userName_ = line.findValue("eusername", value) ? fromBase64(value) : RWCString();
  password_.clear();
  unreadablePassword_.clear();
  if (line.findValue("epassword", value)) {
    password_ = unseal(value, fromBase64, unreadable);
    if (unreadable) {
      unreadablePassword_ = value;
      std::fprintf(stderr,
                   "delivery: the stored password of %s cannot be opened; it is kept until a "
                   "new one is set\n",
                   packageUrl_.data());
    }
  }
  if (line.findValue("error", value)) {
    error_ = value;
  }
  if (line.findValue("configversion", value)) {
    configVersion_ = value;
  }
  if (line.findValue("type", value)) {
    category_ = kPersonalCategory;
  }
  if (line.findValue("category", value)) {
    category_ = value;
  }
  CCELL time;
  if (line.findCell("lastupd", time)) {
    lastUpdate_ = time.asTime();
  }
  int32_t seconds = 0;
  if (findNumber(line, "updlength", seconds)) {
    updateLength_ = XTimeSpan(seconds);
  }
  (void)findNumber(line, "pagecount", pageCount_);
  (void)findNumber(line, "pagesize", pageSize_);
  (void)findNumber(line, "maxk", maxKB_);
  (void)findNumber(line, "maxpages", maxPages_);
  (void)findNumber(line, "maxpagek", maxPageKB_);
  RWCString name;
  for (int32_t i = 0; line.get(i, name, value); ++i) {
    if (name.isEqualNoCase("publication")) {
      publications_.insert(value);
    }
  }

  CHttpRequest login;
  if (line.findValue("loginmethod", value)) {
    login.setMethod(CHttpRequest::methodCode(value));
  }
  if (line.findValue("loginurl", value)) {
    login.url().set(value, XURL::kSetText);
  }
  const auto asEscaped = [](const RWCString& v) { return v; };
  if (line.findValue("logincontent", value)) {
    login.setBody(percentDecode(unseal(value, asEscaped, unreadable)));
  }
  if (line.findValue("loginrequest", value)) {
    login.parse(percentDecode(unseal(value, asEscaped, unreadable)));
  }
  if (login.method() != CHttpRequest::kMethodUnknown && !login.url().isEmpty()) {
    loginRequest_ = login;
  }
  if (line.findValue("updschedule", value)) {
    schedule_.parse(value);
  }

  spec_->clear();
  return spec_->parse(in);
}

void USite::deliverScheduled(const std::function<void(USite*)>& queue) {
  queue(this);
  schedule_.delivered();
}

void USite::stopDelivery() {
  if (!session_.isOpen()) {
    return;
  }
  session_.abort(USession::kAbortUser);
  session_.close();
}

void USite::emptyCache(UCacheMgr& manager) {
  manager.removeCache(packageUrl_);
  pageCount_ = 0;
  pageSize_ = 0;
  error_.clear();
}

bool USite::accept(const USiteSpec& section) const {
  if (section.name().isNull()) {
    return true;
  }
  for (int32_t i = 0; i < publications_.entries(); ++i) {
    if (publications_[i].isEqualNoCase(section.name())) {
      return true;
    }
  }
  return false;
}

}  // namespace corvia
