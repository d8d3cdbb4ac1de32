// USiteSpec: a site specification document, or one section of it: the site's name, start
// URL, forms and texts, the items fetched from it (one dig specification per "cacheitem"),
// the exclusions ("nocache") and the named sections, which nest. It is read from any stream
// (the tags may stand inside an HTML page or after a subscription record) and written as:
//
//   <cachesite  name="My Site" href=http://site.example/ ssimprobe=fine login=optional>
//   <TAB><cacheitem href=http://site.example/a.htm diglevel=1 ...>
//   <TAB><nocache href=...>
//   <TAB><cachesection  name=News href=...>
//   <TAB><TAB><cacheitem ...>
//   <TAB></cachesection>
//   </cachesite>
//
// Lines end with "\n" alone. Attributes are written only when not empty, in the order name,
// href, form, loginformhref, version, category, contact, ssimprobe, login, each after one
// blank (so two blanks follow the tag name), in double quotes when the value holds a blank,
// CR, LF, TAB or "=". Texts drop '"', '<', '>' and control characters when they are stored,
// and URLs are written with those characters percent-encoded, so that no value a site puts
// in its document can close a tag or add one when the document is read back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classlib/RWCString.h"
#include "engine/UDigSpec.h"
#include "transport/UHtmlTokenSink.h"
#include "transport/XURL.h"

namespace corvia {

class UHtmlScanner;
class XInStream;
class XOutStream;

class USiteSpec : public UHtmlTokenSink {
 public:
  // Sections nest at most this deep; a deeper document does not parse.
  static constexpr int kMaxDepth = 32;

  USiteSpec();
  ~USiteSpec() override;
  USiteSpec(const USiteSpec&) = delete;
  USiteSpec& operator=(const USiteSpec&) = delete;

  // Deletes every item, exclusion and child section; the other fields stay.
  void clear();

  // Without a parent: the text as an absolute URL ("http://" put in front of a text without
  // a scheme). With a parent: the text resolved against the parent's href.
  void setHref(const RWCString& text);

  // Reads the document from the file `name`; false when it cannot be opened or parse fails.
  bool load(const RWCString& name);

  // Reads tokens from `in` until the specification opened by the first named "cachesite" or
  // "cachesection" tag is closed, and leaves the stream exactly behind the closing tag's
  // ">". True only when the closing tag was read; what was read before stays otherwise. The
  // stream is borrowed for the call.
  bool parse(XInStream& in);

  // Replaces the file `name` by the document (written aside and renamed); false when that
  // fails.
  bool save(const RWCString& name) const;

  // Writes the document at `indent` TABs, as a "cachesection" when `isSection` is set, else
  // as a "cachesite".
  void write(XOutStream& out, int indent, bool isSection) const;

  // Appends `section` (owned from now on) and becomes its parent.
  void addChild(std::unique_ptr<USiteSpec> section);

  // Deletes section `index`; the later ones move up. Nothing for an index out of range.
  void removeChild(int32_t index);

  // UHtmlTokenSink: one token of the document (see parse).
  void handleToken(int kind, const char* text, int length) override;

  const RWCString& name() const { return name_; }

  const XURL& href() const { return href_; }

  const XURL& form() const { return form_; }

  const XURL& loginFormHref() const { return loginFormHref_; }

  const RWCString& version() const { return version_; }

  const RWCString& contact() const { return contact_; }

  const RWCString& category() const { return category_; }

  const RWCString& login() const { return login_; }

  const RWCString& ssimprobe() const { return ssimprobe_; }

  // The text setters store the text without '"', '<', '>' and control characters.
  void setName(const RWCString& text);
  void setVersion(const RWCString& text);
  void setContact(const RWCString& text);
  void setCategory(const RWCString& text);
  void setLogin(const RWCString& text);
  void setSsimprobe(const RWCString& text);

  void setForm(const XURL& url) { form_ = url; }

  void setLoginFormHref(const XURL& url) { loginFormHref_ = url; }

  USiteSpec* parent() const { return parent_; }

  // The items, exclusions and sections in document order (owned by this object).
  const std::vector<std::unique_ptr<UDigSpec>>& items() const { return items_; }

  const std::vector<std::unique_ptr<UDigSpec>>& exclusions() const { return exclusions_; }

  const std::vector<std::unique_ptr<USiteSpec>>& sections() const { return sections_; }

  // Takes ownership of a new item or exclusion.
  void addItem(std::unique_ptr<UDigSpec> item);
  void addExclusion(std::unique_ptr<UDigSpec> exclusion);

 private:
  enum class State { kWaiting, kInside, kClosed };

  // Reads tokens from stream_ until this object is closed (true) or the input ends or the
  // sections nest too deep (false).
  bool readTokens();

  // Reads the opening tag's attributes; false when the tag has no "name" (and, at the top
  // of a document, nothing is read then).
  bool open(const RWCString& tagText);

  void readChild(const RWCString& tagText);

  State state_ = State::kWaiting;
  XInStream* stream_ = nullptr;      // borrowed during parse
  UHtmlScanner* scanner_ = nullptr;  // the scanner of that stream, shared with the sections
  int depth_ = 0;                    // sections above this one while parsing
  bool aborted_ = false;             // a child ended with the input, or nested too deep
  USiteSpec* parent_ = nullptr;
  XURL form_;
  XURL loginFormHref_;
  std::vector<std::unique_ptr<UDigSpec>> items_;
  std::vector<std::unique_ptr<UDigSpec>> exclusions_;
  std::vector<std::unique_ptr<USiteSpec>> sections_;
  RWCString name_;
  XURL href_;
  RWCString version_;
  RWCString contact_;
  RWCString category_;
  RWCString login_ = "optional";
  RWCString ssimprobe_ = "fine";
};

}  // namespace corvia
