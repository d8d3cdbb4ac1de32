// XWMSwitchboard: the one message target through which every asynchronous event of the
// program arrives (socket events, host look-up replies, timers, and messages that objects
// post to themselves). It hands out message numbers to XWMHandler objects and routes each
// message, and each timer tick whose timer id is such a number, to the number's owner.
// A handler uses its number as the message of its socket events and look-ups, as the id of
// its timer on the switchboard's target, and as the message it posts to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"

namespace corvia {

class XWMHandler {
 public:
  virtual ~XWMHandler() = default;

  // Handles one message for a number this object owns. Returns 0 when the message was
  // consumed, 1 when it is not this object's; the switchboard ignores the result. The
  // handler may allocate and release numbers, post, start and stop timers, and delete
  // itself or other handlers. Exceptions it throws are caught and dropped by the
  // switchboard.
  virtual int handle(uint32_t message, uint32_t wParam, int32_t lParam) = 0;
};

class XWMSwitchboard {
 public:
  // Creates the process's one switchboard on the current event loop and makes it the one
  // that the static operations work on. The caller owns it; destroying it unregisters the
  // target (dropping its queued messages and timers) and forgets every handler.
  // Requires: no switchboard exists.
  static std::unique_ptr<XWMSwitchboard> create();

  ~XWMSwitchboard();
  XWMSwitchboard(const XWMSwitchboard&) = delete;
  XWMSwitchboard& operator=(const XWMSwitchboard&) = delete;

  // The event-loop target that receives the messages; 0 when no switchboard exists.
  static platform::Handle getWindow();

  // Hands out a free number (kFirstAllocatedId..kLastAllocatedId, going round from the one
  // handed out last and skipping numbers in use), enters `handler` (borrowed) under it and
  // drops every queued message of that number, so that a new owner never sees what was
  // posted to an earlier one. Returns 0 when every number is taken (or no switchboard
  // exists); callers treat 0 as "cannot create".
  [[nodiscard]] static uint32_t allocateId(XWMHandler* handler);

  // Enters `handler` (borrowed) under `number`, replacing any handler under it, without
  // dropping queued messages. Returns `number`.
  static uint32_t registerId(XWMHandler* handler, uint32_t number);

  // Does nothing when `number` is 0. Otherwise forgets the handler of that number, kills
  // the timer of that id, drops the messages still queued for it, and sets `number` to 0.
  static void releaseId(uint32_t& number);

  // Queues (number, wParam, lParam) for the switchboard. False when it cannot be queued.
  static bool postMessage(uint32_t number, uint32_t wParam, int32_t lParam);

  // Starts or restarts the periodic timer `id` (a number the caller owns) with `intervalMs`;
  // its ticks reach the owner as handle(id, 0, 0).
  static void setTimer(uint32_t id, uint32_t intervalMs);

  // Stops timer `id`; false when it was not running.
  static bool killTimer(uint32_t id);

  // Takes `object` and frees it after the current message: a message the switchboard posts
  // to itself deletes it once every message queued before has run, so code still on the
  // stack of the object (a caller several frames up included) finishes before it goes. Use
  // it where an owner must delete an object from inside the object's own callback. Objects
  // are freed in the order given; one whose destructor hands over another frees that one on
  // a later message. Without a switchboard the object is freed at once; the switchboard's
  // destructor frees what is still waiting.
  template <typename T>
  static void deleteSoon(std::unique_ptr<T> object) {
    if (object != nullptr) {
      deleteSoonErased(std::make_unique<Doomed<T>>(std::move(object)));
    }
  }

  // The number of objects that deleteSoon still holds.
  static size_t pendingDeletions();

  // Calls the handle operation of the handler entered under `message`; a number without a
  // handler is dropped. May call back into any handler.
  static void dispatch(uint32_t message, uint32_t wParam, int32_t lParam);

  // The switchboard target's message procedure: numbers kFirstRoutedId..kLastRoutedId and
  // timer ticks go to dispatch, inside a guard that catches and drops every exception;
  // everything else is ignored. Returns 0.
  static intptr_t windowProc(uint32_t message, uint32_t wParam, int32_t lParam);

 private:
  struct DoomedBase {
    virtual ~DoomedBase() = default;
  };

  template <typename T>
  struct Doomed final : DoomedBase {
    explicit Doomed(std::unique_ptr<T> o) : object(std::move(o)) {}

    std::unique_ptr<T> object;
  };

  XWMSwitchboard();

  static void deleteSoonErased(std::unique_ptr<DoomedBase> doomed);

  // Frees what deleteSoon holds now (not what those destructors hand over meanwhile).
  void freeDoomed();

  static XWMSwitchboard* instance_;  // NOLINT(readability-identifier-naming): a member

  platform::Handle window_ = 0;
  uint32_t nextId_;  // the number handed out last
  std::unordered_map<uint32_t, XWMHandler*> handlers_;
  std::vector<std::unique_ptr<DoomedBase>> doomed_;
  bool deletionPosted_ = false;
};

}  // namespace corvia
