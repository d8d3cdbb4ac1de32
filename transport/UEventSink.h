// UEventSink: the interface through which an outgoing HTTP connection tells its owner of
// its events (kHttpSocket... in TransportEvents.h), passing itself as the source.
#pragma once

namespace corvia {

class CHttpSocket;

class UEventSink {
 public:
  virtual ~UEventSink() = default;

  // `source` is the connection that raises `event`, borrowed for the call; `code` is the
  // event's value. The sink may delete `source` inside the call.
  virtual void notify(CHttpSocket* source, int event, int code) = 0;
};

}  // namespace corvia
