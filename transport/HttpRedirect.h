// Redirect answers written straight to a connection: "302 Temporary Redirect" with a
// "Location" field, then the connection's output is ended.
#pragma once

#include "classlib/RWCString.h"

namespace corvia {

class CConnection;
class XURL;

// Location "http://" + pseudoHost + "/" + path; no date fields. Writes the answer (status
// line, fields, empty line) and shuts the connection down for reading and writing, which
// sends what is queued and closes. CR, LF and NUL never reach the field.
void makeRedirect(CConnection& connection, const RWCString& path, const RWCString& pseudoHost);

// Location the URL's text, with "Date", "Expires" and "Last-modified" (setDateHeaders);
// writes the answer, shuts the connection down for reading and writing and flushes it.
void makeRedirect(CConnection& connection, const XURL& url);

}  // namespace corvia
