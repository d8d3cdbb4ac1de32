#include "platform/HostLookup.h"

#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/Sockets.h"

namespace platform {
namespace {

// The internal message by which a resolved request reaches the main thread.
constexpr uint32_t kLookupDone = kWmUser + 1;

enum class Stage {
  kRunning,  // the resolver works on it
  kReplied,  // the reply was posted to the caller; the addresses wait to be taken
};

struct Request {
  Handle target = 0;
  uint32_t message = 0;
  Stage stage = Stage::kRunning;
  bool resultIn = false;
  int error = 0;
  std::vector<uint32_t> addresses;
  // The loop and internal target that receive the result; reached from the resolver thread.
  EventLoop* loop = nullptr;
  Handle internal = 0;
};

// The table and its lock live for the whole process and are never destroyed: a resolver
// thread may finish while the process exits, after static destructors have run.
std::mutex& lookupMutex() {
  static auto* mutex = new std::mutex;  // NOLINT: deliberately never freed
  return *mutex;
}

std::unordered_map<uint32_t, Request>& requests() {
  static auto* table = new std::unordered_map<uint32_t, Request>;  // NOLINT: never freed
  return *table;
}

uint32_t gNextHandle = 0;
HostResolver* gResolver = nullptr;
EventLoop* gInternalLoop = nullptr;
Handle gInternalTarget = 0;

int errorFromGai(int rc) {
  switch (rc) {
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kWsaNoData;
    default:
      return kWsaNoRecovery;
  }
}

// Resolves `name` to its IPv4 addresses (network order) with getaddrinfo; 0 or a kWsa
// look-up error. Blocks for as long as the system's resolver takes.
int resolveNow(const std::string& name, std::vector<uint32_t>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    return errorFromGai(rc);
  }
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin{};
      memcpy(&sin, ai->ai_addr, sizeof sin);
      addresses.push_back(sin.sin_addr.s_addr);
    }
  }
  freeaddrinfo(list);
  return addresses.empty() ? kWsaNoData : 0;
}

class SystemResolver : public HostResolver {
 public:
  void start(uint32_t request, const std::string& name) override {
    // The thread owns copies of everything it touches and only resolves and hands back.
    std::thread([request, name] {
      std::vector<uint32_t> addresses;
      const int error = resolveNow(name, addresses);
      completeHostLookup(request, error, std::move(addresses));
    }).detach();
  }
};

SystemResolver gSystemResolver;

// Main thread: a resolved request is turned into the caller's reply, unless it was cancelled.
intptr_t onInternalMessage(uint32_t message, uint32_t wParam, int32_t /*lParam*/) {
  if (message != kLookupDone) {
    return 0;
  }
  Handle target = 0;
  uint32_t replyMessage = 0;
  uint32_t lParam = 0;
  {
    std::lock_guard<std::mutex> lock(lookupMutex());
    auto it = requests().find(wParam);
    if (it == requests().end() || it->second.stage != Stage::kRunning || !it->second.resultIn) {
      return 0;
    }
    Request& r = it->second;
    target = r.target;
    replyMessage = r.message;
    // The size of the host entry the reply stands for: a fixed head and one word per address.
    const uint32_t size = 16 + 8 * static_cast<uint32_t>(r.addresses.size());
    lParam = size | (static_cast<uint32_t>(r.error) << 16);
    if (r.error != 0) {
      requests().erase(it);
    } else {
      r.stage = Stage::kReplied;
    }
  }
  if (!EventLoop::instance().post(target, replyMessage, wParam, static_cast<int32_t>(lParam))) {
    std::lock_guard<std::mutex> lock(lookupMutex());
    requests().erase(wParam);
  }
  return 0;
}

}  // namespace

void setHostResolver(HostResolver* resolver) {
  gResolver = resolver;
}

void completeHostLookup(uint32_t request, int error, std::vector<uint32_t> addresses) {
  std::lock_guard<std::mutex> lock(lookupMutex());
  auto it = requests().find(request);
  if (it == requests().end() || it->second.stage != Stage::kRunning || it->second.resultIn) {
    return;
  }
  Request& r = it->second;
  r.error = error;
  r.addresses = std::move(addresses);
  r.resultIn = true;
  // Posted under the lock, so that a cancel that takes the lock afterwards finds the result
  // in and drops it when it reaches the main thread.
  r.loop->postFromThread(r.internal, kLookupDone, request, 0);
}

namespace wsa {

uint32_t asyncGetHostByName(Handle target, uint32_t message, const char* name) {
  if (name == nullptr) {
    setLastError(kWsaEFault);
    return 0;
  }
  EventLoop& loop = EventLoop::instance();
  if (gInternalLoop != &loop) {
    gInternalTarget = loop.registerTarget(onInternalMessage);
    gInternalLoop = &loop;
  }
  uint32_t handle;
  {
    std::lock_guard<std::mutex> lock(lookupMutex());
    do {
      ++gNextHandle;
    } while (gNextHandle == 0 || requests().count(gNextHandle) != 0);
    handle = gNextHandle;
    Request r;
    r.target = target;
    r.message = message;
    r.loop = &loop;
    r.internal = gInternalTarget;
    requests()[handle] = std::move(r);
  }
  HostResolver* resolver = gResolver != nullptr ? gResolver : &gSystemResolver;
  resolver->start(handle, name);
  return handle;
}

int cancelAsyncRequest(uint32_t handle) {
  Handle target = 0;
  uint32_t message = 0;
  bool replied = false;
  {
    std::lock_guard<std::mutex> lock(lookupMutex());
    auto it = requests().find(handle);
    if (it == requests().end()) {
      setLastError(kWsaEInval);
      return kSocketError;
    }
    replied = it->second.stage == Stage::kReplied;
    target = it->second.target;
    message = it->second.message;
    requests().erase(it);
  }
  if (replied) {
    // The reply may still wait in the queue; each request has its own message number there.
    EventLoop::instance().removeMessages(target, message);
  }
  return 0;
}

bool hostLookupAddress(uint32_t handle, uint32_t* address) {
  std::lock_guard<std::mutex> lock(lookupMutex());
  auto it = requests().find(handle);
  if (it == requests().end() || it->second.stage != Stage::kReplied) {
    return false;
  }
  const bool found = !it->second.addresses.empty();
  if (found) {
    *address = it->second.addresses.front();
  }
  requests().erase(it);
  return found;
}

void cancelAllLookups() {
  std::lock_guard<std::mutex> lock(lookupMutex());
  requests().clear();
  gInternalLoop = nullptr;
  gInternalTarget = 0;
}

int getHostByNameNow(const std::string& name, uint32_t* address) {
  std::vector<uint32_t> addresses;
  const int error = resolveNow(name, addresses);
  if (error == 0 && address != nullptr) {
    *address = addresses.front();
  }
  return error;
}

}  // namespace wsa
}  // namespace platform
