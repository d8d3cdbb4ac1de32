/*
 * Every static operation works through instance_, the one live switchboard, and becomes a no-op or
 * returns a neutral value while there is none. A handler is entered under a number in handlers_;
 * the event loop then calls windowProc, which filters the message and lets dispatch look up the
 * owner at delivery time. Objects given to deleteSoon wait in doomed_ until a self-posted message
 * makes windowProc free them. Handler pointers are borrowed, so an owner must release its number
 * before its handler dies.
 */
#include "transport/XWMSwitchboard.h"

#include <cassert>
#include <cstdio>
#include <exception>

#include "transport/TransportEvents.h"

namespace corvia {

namespace {

// Both ends of the range can be handed out, hence the + 1.
constexpr uint32_t kAllocatableCount = kLastAllocatedId - kFirstAllocatedId + 1;

uint32_t following(uint32_t id) {
  ++id;
  if (id > kLastAllocatedId) {
    id = kFirstAllocatedId;
  }
  return id;
}

}  // namespace

XWMSwitchboard* XWMSwitchboard::instance_ = nullptr;

// The search steps before it looks, so the first number handed out is kFirstAllocatedId + 1;
// kFirstAllocatedId itself comes up only after the wrap.
XWMSwitchboard::XWMSwitchboard() : nextId_(kFirstAllocatedId) {}

std::unique_ptr<XWMSwitchboard> XWMSwitchboard::create() {
  assert(instance_ == nullptr);
  std::unique_ptr<XWMSwitchboard> board(new XWMSwitchboard());
  board->window_ = platform::EventLoop::instance().registerTarget(&XWMSwitchboard::windowProc);
  instance_ = board.get();
  return board;
}

XWMSwitchboard::~XWMSwitchboard() {
  // Their destructors still release their numbers through this switchboard.
  while (!doomed_.empty()) {
    // One call frees one batch, and destructors in it may hand over more objects, so this repeats
    // until none are left.
    freeDoomed();
  }
  if (instance_ == this) {
    // Cleared before the target goes, so that static calls from here on find no switchboard.
    instance_ = nullptr;
    platform::EventLoop::instance().unregisterTarget(window_);
    window_ = 0;
  }
  handlers_.clear();
}

platform::Handle XWMSwitchboard::getWindow() {
  return instance_ != nullptr ? instance_->window_ : 0;
}

uint32_t XWMSwitchboard::allocateId(XWMHandler* handler) {
  XWMSwitchboard* board = instance_;
  if (board == nullptr) {
    return 0;
  }
  // A bounded search: one look at every number, so a full table fails instead of looping.
  uint32_t id = board->nextId_;
  for (uint32_t tries = 0; tries < kAllocatableCount; ++tries) {
    id = following(id);
    // A number entered through registerId counts as taken too, even with a null handler.
    if (board->handlers_.count(id) == 0) {
      board->nextId_ = id;
      board->handlers_[id] = handler;
      platform::EventLoop::instance().removeMessages(board->window_, id);
      return id;
    }
  }
  return 0;
}

uint32_t XWMSwitchboard::registerId(XWMHandler* handler, uint32_t number) {
  if (instance_ != nullptr) {
    instance_->handlers_[number] = handler;
  }
  return number;
}

void XWMSwitchboard::releaseId(uint32_t& number) {
  if (number == 0) {
    return;
  }
  if (XWMSwitchboard* board = instance_; board != nullptr) {
    board->handlers_.erase(number);
    platform::EventLoop& loop = platform::EventLoop::instance();
    // A timer left running would tick into the number's next owner.
    loop.killTimer(board->window_, number);
    loop.removeMessages(board->window_, number);
  }
  // Zeroed even without a switchboard, which makes a second release of the same variable harmless.
  number = 0;
}

bool XWMSwitchboard::postMessage(uint32_t number, uint32_t wParam, int32_t lParam) {
  if (instance_ == nullptr) {
    return false;
  }
  return platform::EventLoop::instance().post(instance_->window_, number, wParam, lParam);
}

void XWMSwitchboard::setTimer(uint32_t id, uint32_t intervalMs) {
  if (instance_ != nullptr) {
    platform::EventLoop::instance().setTimer(instance_->window_, id, intervalMs);
  }
}

bool XWMSwitchboard::killTimer(uint32_t id) {
  if (instance_ == nullptr) {
    return false;
  }
  return platform::EventLoop::instance().killTimer(instance_->window_, id);
}

void XWMSwitchboard::deleteSoonErased(std::unique_ptr<DoomedBase> doomed) {
  XWMSwitchboard* board = instance_;
  if (board == nullptr) {
    return;  // freed here: no loop runs that could free it later
  }
  board->doomed_.push_back(std::move(doomed));
  if (!board->deletionPosted_) {
    // One message serves the whole batch: three objects handed over in one handler cause one post.
    // If the post fails the flag stays false, so the next hand-over tries again.
    board->deletionPosted_ =
        platform::EventLoop::instance().post(board->window_, kMessageDeleteSoon, 0, 0);
  }
}

size_t XWMSwitchboard::pendingDeletions() {
  return instance_ != nullptr ? instance_->doomed_.size() : 0;
}

void XWMSwitchboard::freeDoomed() {
  // Reset before any destructor runs, so that a deleteSoon call from one posts a new message.
  deletionPosted_ = false;
  std::vector<std::unique_ptr<DoomedBase>> now;
  // Destructors may append to doomed_; looping over a separate vector keeps the iteration valid.
  now.swap(doomed_);
  for (std::unique_ptr<DoomedBase>& d : now) {
    d.reset();
  }
}

void XWMSwitchboard::dispatch(uint32_t message, uint32_t wParam, int32_t lParam) {
  if (instance_ == nullptr) {
    return;
  }
  auto it = instance_->handlers_.find(message);
  if (it == instance_->handlers_.end() || it->second == nullptr) {
    return;
  }
  // Copied out of the map because the handler may add or release numbers, which can invalidate the
  // iterator.
  XWMHandler* handler = it->second;
  (void)handler->handle(message, wParam, lParam);
}

intptr_t XWMSwitchboard::windowProc(uint32_t message, uint32_t wParam, int32_t lParam) {
  if (message == kMessageDeleteSoon) {
    if (instance_ != nullptr) {
      instance_->freeDoomed();
    }
    return 0;
  }
  bool routed = message >= kFirstRoutedId && message <= kLastRoutedId;
  bool timer = message == platform::kWmTimer;
  if (!routed && !timer) {
    return 0;
  }
  // One guard for posted messages and timer ticks alike: a handler's exception must never
  // end the loop, but it is reported, so that a fault never passes unseen.
  const uint32_t number = timer ? wParam : message;
  try {
    if (timer) {
      // A tick carries its timer id in wParam, so a tick with wParam 7 reaches the handler entered
      // under 7 as message 7, with no range check.
      dispatch(wParam, 0, lParam);
    } else {
      dispatch(message, wParam, lParam);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error in the handler of message %u: %s\n", number, e.what());
  } catch (...) {
    std::fprintf(stderr, "unknown error in the handler of message %u\n", number);
  }
  return 0;
}

}  // namespace corvia
