// UAgent: the fetch of one URL of a delivery session into the session's cache. It builds
// the request from its options, asks with HEAD first when the URL's extension suggests a
// MIME type the delivery does not want, sends "If-Modified-Since" for cached documents,
// checks size, free disk space and type when the answer's head arrives, streams the body
// into a new data file, and on completion stores the entry, retries (twice) or gives up,
// then tells its listeners the result. The cache manager counts agents by state and starts
// waiting ones in turn. Every outcome is a line of "delivery.log":
//   URL (without fragment) TAB text LF
// and the first agent of a group opens the log with "--- Delivery Begin ---", the last one
// deleted closes it with "--- Delivery End ---".
// An agent of an image-map link (kind 7) runs the image-map job instead of one request, and
// completes as fetched when the job has probed the map, or at once when no map can be made.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "classlib/RWCString.h"
#include "engine/UAgentState.h"
#include "engine/UFetchRequest.h"
#include "engine/ULink.h"
#include "foundation/XLog.h"
#include "transport/UEventSink.h"
#include "transport/UListener.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

class CHttpSocket;
class UImageMapGenerator;
class USession;
class XFileStream;
class XOutStream;

// The program-wide delivery log, "delivery.log" in the program directory.
extern XLog deliveryLog;

class UAgent : public UListener, public UEventSink, public XWMHandler {
 public:
  // States, counted by the cache manager.
  using State = UAgentState;
  using enum UAgentState;

  // Results told to listeners.
  enum Result : int32_t {
    kCached = 0,
    kAborted = 1,
    kFailedResult = 2,
    kWrongTypeResult = 3,
  };

  static constexpr int32_t kNoReason = INT32_MIN;
  static constexpr int16_t kRetries = 2;
  // Below this many bytes of free disk space after the body, a fetch is aborted.
  static constexpr int64_t kMinFreeBytes = 102400;
  // A request whose answer has not begun after this long ends as refused (then retried), so
  // that a connection that never starts cannot hold a fetch forever.
  static constexpr uint32_t kWatchdogMs = 120000;

  // A waiting-to-be-filed agent (kCreated) of `session` (borrowed; it owns the agent) for
  // `link`, with a copy of `options`. Opens a delivery log entry.
  UAgent(USession& session, const ULink& link, const UFetchRequest& options);
  ~UAgent() override;
  UAgent(const UAgent&) = delete;
  UAgent& operator=(const UAgent&) = delete;

  // Begins the fetch (kRunning). Called by the session when the scheduler gives the agent
  // its turn. Calls out to the session (state change) and so to the scheduler; touches
  // nothing after those calls when the session detached it meanwhile.
  void start();

  // Marks the agent aborted. A running agent completes on a later turn of the loop (as
  // aborted, or wrong type when a type check caused it); a waiting one completes when it
  // is started. Calls out to nobody.
  void abort();

  // Queues `listener` (borrowed; null is ignored) to be told (cookie, result); when the
  // agent has already finished, it is told at once.
  void addListener(UListener* listener, int32_t cookie);

  // Stores the state and reports the change to the session.
  void setState(State state);

  // Ends the agent for its session's close: the request in flight (if any) is dropped and
  // logged "deconstructed before resolution.", an unfinished data file is deleted, held
  // message numbers are released. Nobody is told; later events are ignored.
  void detach();

  const XURL& url() const { return link_.url; }

  const ULink& link() const { return link_; }

  State state() const { return state_; }

  int32_t result() const { return result_; }

  bool isDone() const { return done_; }

  bool isAborted() const { return aborted_; }

  // The body bytes taken for the data file so far (some may still wait to be written
  // together); 0 while no data file receives the body.
  int64_t bodyBytes() const;

  // UListener: the image-map job has probed its map (any event). The agent completes as
  // fetched (aborted when it was aborted meanwhile) and deletes the job, which may be on the
  // stack: the job calls this as its last act.
  void notify(int event, int value) override;

  // UEventSink: the events of the request in flight.
  void notify(CHttpSocket* source, int event, int code) override;

  // XWMHandler: the posted completion and the watchdog.
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

 private:
  class BodyFile;

  void connect();
  // Kind 7: runs the image-map job in place of a request.
  void startImageMap();
  void onHead(int status);
  void onDone(int code);
  void onWatchdog();
  // Allocates the watchdog's number (once) and starts it; false when no number is free.
  bool armWatchdog();
  void retryOrFail();
  // Posts the completion message to this agent; false when it could not be posted.
  bool postCompletion();
  void stopWatchdog();

  // Outcomes. Each writes its log line and updates the cache, drops the request, sets
  // `result` and `done`, changes the state and tells the listeners; they do nothing when
  // the agent is already done.
  void received();
  void redirected();
  void notModified();
  void retry();
  void failed(const RWCString& text);
  void aborted();
  // The outcome of an abort: wrong type when a type check caused it, aborted otherwise.
  void endAborted();
  void wrongType();
  void finish(State state, int32_t result);

  RWCString reasonText() const;
  void log(const RWCString& text) const;
  void closeSink();
  void dropDataFile();
  void newDiscardSink();

  USession& session_;
  ULink link_;
  UFetchRequest options_;
  std::vector<std::pair<UListener*, int32_t>> listeners_;
  RWCString dataFileName_;
  std::unique_ptr<XOutStream> sink_;
  BodyFile* bodyFile_ = nullptr;  // sink_ when it is the data file
  State state_ = kCreated;
  std::unique_ptr<CHttpSocket> socket_;
  std::unique_ptr<UImageMapGenerator> imageMapJob_;  // kind 7 only
  int32_t reason_ = kNoReason;
  bool done_ = false;
  bool aborted_ = false;
  bool detached_ = false;
  uint32_t messageId_ = 0;
  uint32_t watchdogId_ = 0;
  int32_t result_ = kCached;
  int16_t retries_ = kRetries;
  bool prequalifying_ = false;
  bool prequalified_ = false;
  bool wrongType_ = false;
  int32_t headStatus_ = -1;
  long contentLength_ = 0;
};

}  // namespace corvia
