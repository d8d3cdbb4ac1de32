// HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 1123) is written; RFC 1123 and RFC 850
// ("Sunday, 06-Nov-94 08:49:37 GMT") are read. Always GMT, English names, whatever the
// process locale. Also the date fields of answers.
#pragma once

#include "classlib/RWCString.h"
#include "foundation/XTime.h"

namespace corvia {

class XHttpReply;

// The RFC 1123 text of `time`; empty for an invalid time.
RWCString formatHttpDate(XTime time);

// Reads an HTTP date: the text up to its first ',' (the weekday) is dropped, '-' and ':'
// count as blanks, then day, month, year, hours, minutes and seconds must follow; what
// comes after (" GMT") is not looked at. The month is an English name or its three-letter
// abbreviation in any case; a two-digit year 70-99 is 19xx and 00-69 is 20xx. False, with
// `time` unchanged, when a field is missing or the date does not exist (31 Feb, hour 24, a
// year before 1901); a moment past the range of XTime gives its largest value.
bool parseHttpDate(const RWCString& text, XTime& time);

// Sets "Date" and "Expires" to the current time and "Last-modified" to it when the answer
// has no such field yet. Nothing when the current time is not valid.
void setDateHeaders(XHttpReply& reply);

}  // namespace corvia
