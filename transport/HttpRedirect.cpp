/*
 * Answers with a 302 whose Location is either put together from a host and a path or taken from an
 * XURL; each overload fills an XHttpReply and hands it to writeRedirect, which sends it and ends
 * the connection.
 */
#include "transport/HttpRedirect.h"

#include "transport/CConnection.h"
#include "transport/HttpDate.h"
#include "transport/XHttpReply.h"
#include "transport/XURL.h"

namespace corvia {

namespace {

void writeRedirect(CConnection& connection, XHttpReply& reply, int how) {
  RWCString text;
  reply.toText(text);
  // The text must be written before the shutdown, as both callers ask for writing to stop.
  connection.write(text);
  connection.shutdown(how);
}

}  // namespace

void makeRedirect(CConnection& connection, const RWCString& path, const RWCString& pseudoHost) {
  XHttpReply reply;
  reply.setStatus(302, "Temporary Redirect");
  reply.setLocation("http://" + pseudoHost + "/" + path);
  writeRedirect(connection, reply, CConnection::kStopReading | CConnection::kStopWriting);
}

void makeRedirect(CConnection& connection, const XURL& url) {
  XHttpReply reply;
  reply.setStatus(302, "Temporary Redirect");
  reply.setLocation(url.text());
  setDateHeaders(reply);
  writeRedirect(connection, reply,
                CConnection::kStopReading | CConnection::kStopWriting | CConnection::kFlush);
}

}  // namespace corvia
