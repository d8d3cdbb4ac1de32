// Text helpers used wherever the program speaks HTTP or handles URLs and form data: base64,
// the end of a header block, URL escaping and the decoding of query and form data, the MIME
// type of a file extension, URL paths as file paths and the parts of a dotted text.
// Everything works on bytes in the "C" locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "classlib/RWCString.h"

namespace corvia {

class XURL;

// Appends the base64 form of `text` to `out` (alphabet A-Z a-z 0-9 + /, "=" padding, no
// line breaks).
void base64Encode(const RWCString& text, RWCString& out);

// Appends the bytes that the base64 `text` encodes to `out`. Read four characters at a
// time; characters missing at the end count as "=", a character outside the alphabet counts
// as 0 (older stored values are read that way). A group with one "=" gives two bytes, with
// two gives one, with more gives none.
void base64Decode(const RWCString& text, RWCString& out);

// True when `text` (a head received so far) ends a header block: in the run of CR and LF
// at its end two neighbours are equal (LF LF, CR CR) or the run is four or more long.
bool isHeaderComplete(const RWCString& text);

// Replaces in place every TAB, LF, CR, blank, '"', '#', '%', '&', '+', '/', ':', ';', '<',
// '=', '>', '?', '@', '[', '\', ']', '^', '`', '{', '|', '}', '~' and every byte at or above
// 0x80 by '%' and two upper-case hex digits. Other bytes are kept.
void urlEscape(RWCString& text);

// Decodes query or form data in place: every '&' becomes CR (so that name=value pairs read
// like lines), every '+' a blank, then, from the third-last byte back to the first, every
// '%' with the two bytes behind it is replaced by the byte they spell in hex; when they are
// not exactly two hex digits the three bytes vanish. A '%' among the last two bytes stays.
// The result can hold NUL, CR and LF: callers split pairs first and refuse such bytes in
// values that become paths, header values or command arguments.
void urlUnescape(RWCString& text);

// Reads a server-side image-map click from the URL's query ("12,34"): it must begin with a
// digit and hold one ',' followed by a digit. Then x is the number at its start and y the
// one behind the ',' (each clamped to 2^31 - 1). False, with x and y unchanged, otherwise.
bool parseMapClick(const XURL& url, int32_t& x, int32_t& y);

// The MIME type the program gives files of the extension (compared ignoring case): gif
// image/gif; jpg, jpeg image/jpeg; htm, html, map, cgi and the empty extension text/html;
// any other the empty text.
RWCString mimeTypeForExtension(const RWCString& extension);

// Kinds of path text for convertUrlPath.
enum class PathKind : int {
  kUrl = 0,    // a URL path: "/a/b.htm"
  kFile = 1,   // a relative file path: "./a/b.htm"
  kColon = 2,  // the program's colon notation: ":a:b.htm"
  kFile2 = 3,  // as kFile
};

// Converts a URL path (`from` kUrl) in place to a relative file path (kFile, kFile2: "."
// before a leading '/') or to colon notation (kColon: every '/' becomes ':'). Other kinds
// leave it unchanged. The result names a file below some base only in form: open it only
// through resolveUrlPath (or platform::joinContained), which refuses every escape.
void convertUrlPath(RWCString& path, PathKind from, PathKind to);

// The file that the URL path names below `base` (an existing directory), through the
// checked join: nothing when the path holds a ".." segment, a backslash, NUL, ':' or is
// empty after its leading '/'. Components match existing entries ignoring case.
std::optional<std::string> resolveUrlPath(const std::string& base, const RWCString& urlPath);

// Piece 0, 1 or 2 of a dotted text such as a version number: piece 0 up to the first '.'
// (the whole text without one); piece 1 between the first and the last '.', or behind the
// only one, "0" without '.'; piece 2 behind the last '.' when there are two or more, else
// "0". An empty text gives "0"; any other piece number gives the whole text.
RWCString splitFileName(const RWCString& text, int part);

}  // namespace corvia
