// UDigSpec: what one dig of a delivery fetches: the start page, how many link levels are
// followed from it, the boundary a followed link must stay inside, the file extensions and
// MIME types that count for links (index 0) and for inline items (index 1), and whether
// adjuncts (pages on other hosts) are fetched.
// Keyword text (an XAttrList text, separators blank, CR, LF and TAB), written in this order:
//   href  boundaryhref (when set)  diglevel  boundary  linkext  inlineext  adjuncts
//   linkmimes (when not empty)  inlinemimes (when not empty)
// URL values are written with '"', blank, CR, LF and TAB percent-encoded and list entries
// without blanks and quotes, so a written text always reads back into the same keywords.
#pragma once

#include <array>
#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/UMimeList.h"
#include "foundation/XStringList.h"
#include "transport/XURL.h"

namespace corvia {

class UDigSpec {
 public:
  // Boundary modes; the values are stored in subscriptions and never change.
  static constexpr int32_t kBoundaryNone = 0;
  static constexpr int32_t kBoundaryDirectory = 1;
  static constexpr int32_t kBoundaryDeepDirectory = 2;
  static constexpr int32_t kBoundaryDomain = 3;

  // List indexes.
  static constexpr int kLinks = 0;
  static constexpr int kInline = 1;

  // Dig level 0, directory boundary, both extension lists "*.*", no adjuncts, link types
  // "text/*" and "image/*", inline types "*/*".
  UDigSpec();
  virtual ~UDigSpec() = default;
  UDigSpec(const UDigSpec&) = default;
  UDigSpec& operator=(const UDigSpec&) = default;
  UDigSpec(UDigSpec&&) = default;
  UDigSpec& operator=(UDigSpec&&) = default;

  void setHref(const XURL& url) { href_ = url; }

  void setBoundaryHref(const XURL& url) { boundaryHref_ = url; }

  void setDigLevel(int32_t level) { digLevel_ = level; }

  void setBoundary(int32_t mode) { boundary_ = mode; }

  void setAdjuncts(bool on) { adjuncts_ = on; }

  // Empties extension list `index` (a list that then passes nothing). Requires: index 0 or 1.
  void clearExtensions(int index);

  // Replaces extension list `index` by the comma-separated entries of `text`; an entry
  // without "." gets "*." in front ("htm" becomes "*.htm"). Requires: index 0 or 1.
  void setExtensions(int index, const RWCString& text);

  // The entries of extension list `index` joined with ",".
  RWCString extensionsText(int index) const;

  // "none", "directory", "deepdirectory" or "domain"; empty for a mode outside 0..3.
  RWCString boundaryName() const;

  // The mode of an exact boundary name; any other text gives 1 (directory).
  static int32_t parseBoundary(const RWCString& text);

  // Sets `out` to the keyword text.
  void write(RWCString& out) const;

  // Reads keyword text into this object without resetting it: absent keywords keep their
  // values, and a relative href is resolved against the href already set. False, with
  // nothing changed, when neither "href" nor "dir" is given or the href cannot be set.
  bool parse(const RWCString& text);

  // Whether `url` may be followed as a link (index 0) or fetched as an inline item
  // (index 1): the extension list of that index, then, for links, the boundary.
  bool accepts(int index, const XURL& url) const;

  const XURL& href() const { return href_; }

  const XURL& boundaryHref() const { return boundaryHref_; }

  int32_t digLevel() const { return digLevel_; }

  int32_t boundary() const { return boundary_; }

  bool adjuncts() const { return adjuncts_; }

  const XStringList& extensions(int index) const { return extensions_.at(checked(index)); }

  UMimeList& mimes(int index) { return mimes_.at(checked(index)); }

  const UMimeList& mimes(int index) const { return mimes_.at(checked(index)); }

 private:
  static size_t checked(int index);

  XURL href_;
  XURL boundaryHref_;
  int32_t digLevel_ = 0;
  int32_t boundary_ = kBoundaryDirectory;
  std::array<XStringList, 2> extensions_;
  bool adjuncts_ = false;
  std::array<UMimeList, 2> mimes_;
};

}  // namespace corvia
