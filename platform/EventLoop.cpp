#include "platform/EventLoop.h"

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/HostLookup.h"

namespace platform {

namespace {

struct Message {
  Handle target;
  uint32_t message;
  uint32_t wParam;
  int32_t lParam;
};

struct Timer {
  uint32_t intervalMs = 0;
  uint64_t dueMs = 0;    // when the next tick falls due
  bool pending = false;  // one tick waits for delivery; ticks never accumulate
  uint64_t order = 0;    // start order, to break ties between timers due at the same time
};

// A watch's epoll data holds its descriptor and its generation, so that readiness reported
// for a descriptor that was closed during the same pass never reaches a new watch that took
// over its number.
struct Watch {
  uint32_t events = 0;
  uint32_t generation = 0;
  std::shared_ptr<FdCallback> callback;
};

// The socket layer's flush of gathered interest changes (EventLoop::setInterestFlush).
void (*gInterestFlush)() = nullptr;

uint64_t watchData(int fd, uint32_t generation) {
  return (uint64_t{generation} << 32) | static_cast<uint32_t>(fd);
}

uint64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

class EpollEventLoop final : public EventLoop {
 public:
  explicit EpollEventLoop(bool virtualClock) : virtual_(virtualClock) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0 || timerFd_ < 0) {
      closeAll();
      throw std::runtime_error("cannot create the event loop's descriptors");
    }
    addInternal(wake_);
    addInternal(timerFd_);
  }

  // Look-ups still resolving hold this loop as the receiver of their result; they are
  // forgotten first, so a resolver thread that finishes later posts nowhere.
  ~EpollEventLoop() override {
    wsa::cancelAllLookups();
    closeAll();
  }

  EpollEventLoop(const EpollEventLoop&) = delete;
  EpollEventLoop& operator=(const EpollEventLoop&) = delete;

  Handle registerTarget(MessageProc proc) override {
    Handle h = ++lastHandle_;
    if (h == 0) {
      h = ++lastHandle_;
    }
    targets_[h] = std::make_shared<MessageProc>(std::move(proc));
    return h;
  }

  void unregisterTarget(Handle target) override {
    targets_.erase(target);
    drainThreadPosts();
    std::erase_if(queue_, [target](const Message& m) { return m.target == target; });
    std::erase_if(timers_, [target](const auto& t) { return t.first.first == target; });
    armTimerFd();
  }

  bool post(Handle target, uint32_t message, uint32_t wParam, int32_t lParam) override {
    if (targets_.find(target) == targets_.end()) {
      return false;
    }
    queue_.push_back(Message{target, message, wParam, lParam});
    if (queue_.size() == 1) {
      signalWake();  // lets a toolkit loop watching descriptor() notice the new work
    }
    return true;
  }

  bool postFromThread(Handle target, uint32_t message, uint32_t wParam, int32_t lParam) override {
    // The target table belongs to the loop thread, so the target is checked at delivery.
    if (target == 0) {
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(threadMutex_);
      threadPosts_.push_back(Message{target, message, wParam, lParam});
    }
    signalWake();
    return true;
  }

  size_t removeMessages(Handle target, uint32_t message) override {
    drainThreadPosts();
    return std::erase_if(queue_, [target, message](const Message& m) {
      return m.target == target && m.message == message;
    });
  }

  void setTimer(Handle target, uint32_t id, uint32_t intervalMs) override {
    if (intervalMs == 0) {
      intervalMs = 1;
    }
    Timer& t = timers_[{target, id}];
    t.intervalMs = intervalMs;
    t.dueMs = nowMs() + intervalMs;
    t.pending = false;
    t.order = ++timerOrder_;
    armTimerFd();
  }

  bool killTimer(Handle target, uint32_t id) override {
    bool found = timers_.erase({target, id}) > 0;
    if (found) {
      armTimerFd();
    }
    return found;
  }

  bool watchFd(int fd, uint32_t events, FdCallback callback) override {
    if (fd < 0 || watches_.count(fd) > 0) {
      return false;
    }
    uint32_t generation = ++lastGeneration_;
    if (generation == 0) {
      generation = ++lastGeneration_;  // 0 marks the loop's own descriptors
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = watchData(fd, generation);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      return false;
    }
    watches_[fd] = Watch{events, generation, std::make_shared<FdCallback>(std::move(callback))};
    return true;
  }

  bool modifyFd(int fd, uint32_t events) override {
    auto it = watches_.find(fd);
    if (it == watches_.end()) {
      return false;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = watchData(fd, it->second.generation);
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) != 0) {
      return false;
    }
    it->second.events = events;
    return true;
  }

  void unwatchFd(int fd) override {
    if (watches_.erase(fd) > 0) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    }
  }

  void forgetFd(int fd) override { watches_.erase(fd); }

  bool inPass() const override { return passDepth_ > 0; }

  void quit(int exitCode) override {
    if (!quit_) {
      quit_ = true;
      exitCode_ = exitCode;
    }
    signalWake();
  }

  bool quitRequested() const override { return quit_; }

  int run() override {
    while (!quit_) {
      if (virtual_) {
        if (pass(0) == 0 && !quit_) {
          // Nothing is ready: jump the virtual clock to the next timer instead of waiting
          // for it, or block for descriptors and thread posts when no timer runs.
          uint64_t next = 0;
          if (nextDue(next)) {
            if (next > virtualNow_) {
              virtualNow_ = next;
            }
          } else {
            pass(-1);
          }
        }
      } else {
        pass(waitTimeout());
      }
    }
    return exitCode_;
  }

  size_t runUntilIdle() override {
    size_t total = 0;
    while (!quit_) {
      size_t n = pass(0);
      if (n == 0) {
        break;
      }
      total += n;
    }
    return total;
  }

  void runOnce(std::chrono::milliseconds timeout) override {
    int ms = 0;
    if (timeout.count() > 0) {
      int wait = waitTimeout();
      auto limit = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
          timeout.count(), std::chrono::milliseconds::rep{1} << 30));
      ms = (wait < 0 || wait > limit) ? limit : wait;
    }
    pass(ms);
  }

  uint64_t nowMs() const override { return virtual_ ? virtualNow_ : monotonicMs(); }

  void advanceClock(uint64_t ms) override {
    if (virtual_) {
      virtualNow_ += ms;
    }
  }

  int descriptor() const override { return epoll_; }

 private:
  using TimerKey = std::pair<Handle, uint32_t>;

  void addInternal(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = watchData(fd, 0);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      closeAll();
      throw std::runtime_error("cannot watch the event loop's descriptors");
    }
  }

  void closeAll() {
    for (int* fd : {&timerFd_, &wake_, &epoll_}) {
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
    }
  }

  void signalWake() {
    uint64_t one = 1;
    ssize_t n = write(wake_, &one, sizeof one);
    (void)n;  // a full counter already means "awake"
  }

  void drainThreadPosts() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    for (const Message& m : threadPosts_) {
      queue_.push_back(m);
    }
    threadPosts_.clear();
  }

  // The earliest due time of a timer without a pending tick; false when there is none.
  bool nextDue(uint64_t& due) const {
    bool found = false;
    for (const auto& [key, t] : timers_) {
      if (!t.pending && (!found || t.dueMs < due)) {
        due = t.dueMs;
        found = true;
      }
    }
    return found;
  }

  // Milliseconds epoll_wait may sleep: 0 when work is ready, -1 when only descriptors can
  // bring work.
  int waitTimeout() const {
    if (!queue_.empty()) {
      return 0;
    }
    for (const auto& [key, t] : timers_) {
      if (t.pending) {
        return 0;
      }
    }
    uint64_t due = 0;
    if (!nextDue(due)) {
      return -1;
    }
    uint64_t now = nowMs();
    if (due <= now) {
      return 0;
    }
    uint64_t diff = due - now;
    return diff > (1u << 30) ? (1 << 30) : static_cast<int>(diff);
  }

  // Arms the timerfd for the nearest timer so that descriptor() turns readable when it is
  // due. The virtual clock never arms it: its time does not pass by itself.
  void armTimerFd() {
    if (virtual_) {
      return;
    }
    itimerspec setting{};
    uint64_t due = 0;
    if (nextDue(due)) {
      if (due == 0) {
        due = 1;
      }
      setting.it_value.tv_sec = static_cast<time_t>(due / 1000u);
      setting.it_value.tv_nsec = static_cast<long>((due % 1000u) * 1000000u);
    }
    // A connection's timers come and go without changing the nearest one: the descriptor
    // is set only when that moment changes (or it has fired since). A moment that moves
    // later (the nearest timer was killed or restarted) leaves it set: firing early wakes
    // the loop once, which finds nothing due and sets it anew (see pass).
    if (due == armedDue_ ||
        (due != 0 && armedDue_ != 0 && armedDue_ != kNotArmed && armedDue_ < due)) {
      return;
    }
    armedDue_ = due;
    timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &setting, nullptr);
  }

  // Marks every timer whose time has come as pending (at most one tick each).
  void collectDueTimers() {
    uint64_t now = nowMs();
    bool changed = false;
    for (auto& [key, t] : timers_) {
      if (!t.pending && t.dueMs <= now) {
        t.pending = true;
        changed = true;
      }
    }
    if (changed) {
      armTimerFd();
    }
  }

  // Waits at most `timeoutMs` (-1: without limit) and runs the callbacks of ready
  // descriptors. Returns the count of callbacks run.
  size_t pollDescriptors(int timeoutMs) {
    flushInterest();
    epoll_event events[32];
    int n = epoll_wait(epoll_, events, 32, timeoutMs);
    if (n < 0) {
      return 0;  // EINTR: the caller's loop simply comes round again
    }
    size_t handled = 0;
    for (int i = 0; i < n && !quit_; ++i) {
      auto fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
      auto generation = static_cast<uint32_t>(events[i].data.u64 >> 32);
      if (generation == 0 && fd == wake_) {
        uint64_t count = 0;
        ssize_t r = read(wake_, &count, sizeof count);
        (void)r;
        continue;
      }
      if (generation == 0 && fd == timerFd_) {
        uint64_t expirations = 0;
        ssize_t r = read(timerFd_, &expirations, sizeof expirations);
        (void)r;
        armedDue_ = kNotArmed;  // fired: the next arming sets it again, whatever the moment
        continue;
      }
      auto it = watches_.find(fd);
      if (it == watches_.end() || it->second.generation != generation) {
        continue;  // unwatched (and maybe watched anew) by an earlier callback of this pass
      }
      std::shared_ptr<FdCallback> callback = it->second.callback;
      (*callback)(events[i].events);
      ++handled;
    }
    return handled;
  }

  bool deliver(const Message& m) {
    auto it = targets_.find(m.target);
    if (it == targets_.end()) {
      return false;  // the target went away after the post
    }
    std::shared_ptr<MessageProc> proc = it->second;  // survives unregistering inside the call
    (*proc)(m.message, m.wParam, m.lParam);
    return true;
  }

  // Delivers the pending tick that fell due first; false when none waits.
  bool deliverOneTimer() {
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.pending &&
          (best == timers_.end() || it->second.dueMs < best->second.dueMs ||
           (it->second.dueMs == best->second.dueMs && it->second.order < best->second.order))) {
        best = it;
      }
    }
    if (best == timers_.end()) {
      return false;
    }
    TimerKey key = best->first;
    // The next period starts now, so a long handler or a busy queue never causes a burst.
    best->second.pending = false;
    best->second.dueMs = nowMs() + best->second.intervalMs;
    armTimerFd();
    deliver(Message{key.first, kWmTimer, key.second, 0});
    return true;
  }

  // One pass: descriptors, then the posted messages queued at the start of the pass, then
  // timer ticks while no posted message waits. Returns the count of things handled.
  // Counts the pass (nested ones too) while it runs, and applies the interest changes it
  // gathered when it ends, however it ends.
  class PassScope {
   public:
    explicit PassScope(EpollEventLoop& loop) : loop_(loop) { ++loop_.passDepth_; }

    ~PassScope() {
      --loop_.passDepth_;
      flushInterest();
    }

    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

   private:
    EpollEventLoop& loop_;
  };

  static void flushInterest() {
    if (gInterestFlush != nullptr) {
      gInterestFlush();
    }
  }

  size_t pass(int timeoutMs) {
    PassScope scope(*this);
    drainThreadPosts();
    collectDueTimers();
    bool hasPendingTimer = false;
    for (const auto& [key, t] : timers_) {
      hasPendingTimer = hasPendingTimer || t.pending;
    }
    if (!queue_.empty() || hasPendingTimer) {
      timeoutMs = 0;
    }
    size_t handled = pollDescriptors(timeoutMs);
    drainThreadPosts();
    size_t batch = queue_.size();
    while (batch-- > 0 && !queue_.empty() && !quit_) {
      Message m = queue_.front();
      queue_.pop_front();
      deliver(m);
      ++handled;
    }
    collectDueTimers();
    while (queue_.empty() && !quit_ && deliverOneTimer()) {
      ++handled;
      drainThreadPosts();
    }
    if (armedDue_ == kNotArmed) {
      armTimerFd();  // it fired (maybe early, for a timer since gone): set for the nearest
    }
    return handled;
  }

  bool virtual_;
  uint64_t virtualNow_ = 0;
  int epoll_ = -1;
  int wake_ = -1;
  int timerFd_ = -1;
  int passDepth_ = 0;
  // The moment the timerfd is set to (0: disarmed); kNotArmed when it has to be set anew.
  static constexpr uint64_t kNotArmed = UINT64_MAX;
  uint64_t armedDue_ = kNotArmed;
  Handle lastHandle_ = 0;
  std::unordered_map<Handle, std::shared_ptr<MessageProc>> targets_;
  std::deque<Message> queue_;
  std::map<TimerKey, Timer> timers_;
  uint64_t timerOrder_ = 0;
  std::unordered_map<int, Watch> watches_;
  uint32_t lastGeneration_ = 0;
  bool quit_ = false;
  int exitCode_ = 0;
  std::mutex threadMutex_;
  std::vector<Message> threadPosts_;
};

std::unique_ptr<EventLoop>& current() {
  static std::unique_ptr<EventLoop> loop;
  return loop;
}

}  // namespace

EventLoop& EventLoop::instance() {
  auto& loop = current();
  if (!loop) {
    loop = std::make_unique<EpollEventLoop>(false);
  }
  return *loop;
}

void EventLoop::setInterestFlush(void (*flush)()) {
  gInterestFlush = flush;
}

void EventLoop::reset(bool virtualClock) {
  auto& loop = current();
  loop.reset();
  loop = std::make_unique<EpollEventLoop>(virtualClock);
}

}  // namespace platform
