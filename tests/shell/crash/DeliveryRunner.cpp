// One subscription's delivery in a process of its own, for the kill campaign: starts the
// application on a program directory as delivery does, reports what it finds there, delivers
// the subscription in full, saves it and shuts down. Each line goes to standard output at
// once, so that a process killed at any moment has told everything up to that moment:
//   record <fields>           the subscription as start-up read it ("record missing": none)
//   doc <url> <bytes> <hash>  a whole document of the site's cache at start-up
//   broken <url>              an entry of that cache whose document is not whole
//   phase <name>              the delivery entered specification, forms, login, content, end
//   stored <url>              the delivery stored a document in the site's cache
//   done <error text>         the delivery ended; "saved" follows once the record is saved,
//                             "exit" once the application shut down
//   delivery_runner PROGRAM-DIR PACKAGE-URL PATCH-SPONSOR
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

#include "classlib/RWHash.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "engine/USite.h"
#include "foundation/XFileStream.h"
#include "platform/EventLoop.h"
#include "shell/PCApplication.h"
#include "shell/PCOemConfig.h"
#include "tests/support/FreePort.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {
namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::_Exit(3);
  }
}

std::string hashOf(const RWCString& text) {
  return std::to_string(hashString(text));
}

// The fields of the record that a restart must find unchanged (the credentials as hashes).
std::string recordLine(USite& site) {
  std::string publications;
  for (int32_t i = 0; i < site.publications().entries(); ++i) {
    publications += (i > 0 ? "," : "") + site.publications()[i].str();
  }
  return "record name=" + site.name().str() + " category=" + site.category().str() +
         " user=" + site.userName().str() + " password=" + hashOf(site.password()) +
         " publications=" + publications + " login=" + site.loginRequest().url().text().str() +
         " body=" + hashOf(site.loginRequest().body()) +
         " maxpages=" + std::to_string(site.maxPages());
}

// Reports every entry of `cache`: its document's length and hash, or that it is broken.
void reportDocuments(UCache& cache) {
  for (const RWCString& url : cache.urlMap().keys()) {
    XURL u;
    u.set(url, XURL::kSetText);
    UCacheEntry entry;
    std::unique_ptr<XFileStream> body;
    if (cache.find(u, entry) && cache.dataFileIsWhole(entry)) {
      body = cache.openDataStream(u);
    }
    if (body == nullptr) {
      say("broken " + url.str());
      continue;
    }
    std::string text;
    char buffer[4096];
    for (int32_t n; (n = body->read(buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(n));
    }
    say("doc " + url.str() + " " + std::to_string(text.size()) + " " +
        std::to_string(hashString(std::string_view(text))));
  }
}

// Watches the delivery on a short timer and reports its phase and each new document.
class Observer : public XWMHandler {
 public:
  explicit Observer(USite& site) : site_(site) {
    id_ = XWMSwitchboard::allocateId(this);
    XWMSwitchboard::setTimer(id_, 1);
    // A delivery begins with its specification.
    phase_ = "specification";
    say("phase " + phase_);
  }

  ~Observer() override { XWMSwitchboard::releaseId(id_); }

  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  int handle(uint32_t message, uint32_t, int32_t) override {
    if (message == id_) {
      look();
    }
    return 0;
  }

  void look() {
    const std::string now = phase();
    if (now != phase_) {
      phase_ = now;
      say("phase " + now);
    }
    USession& session = site_.session();
    if (!session.isOpen() || session.sponsor() != site_.packageUrl()) {
      return;
    }
    UCache* cache = session.cache();
    for (const RWCString& url : cache->urlMap().keys()) {
      XURL u;
      u.set(url, XURL::kSetText);
      if (!stored_.contains(url.str()) && cache->hasData(u)) {
        stored_.insert(url.str());
        say("stored " + url.str());
      }
    }
  }

 private:
  // True when the URL's fetch in the session has ended (or the cache answered it).
  bool done(const XURL& url) {
    if (url.isEmpty()) {
      return true;
    }
    UAgent* agent = site_.session().findAgent(url);
    return agent != nullptr ? agent->isDone() : site_.session().isFresh(url);
  }

  std::string phase() {
    USession& session = site_.session();
    if (!site_.isBusy()) {
      return phase_;
    }
    if (session.isOpen() && session.sponsor() == site_.packageUrl()) {
      return "content";
    }
    if (!session.isOpen()) {
      return "login";
    }
    XURL package;
    package.set(site_.packageUrl(), XURL::kSetText);
    if (!done(package)) {
      return "specification";
    }
    if (site_.hasLoginRequest() && done(site_.description().form()) &&
        done(site_.description().loginFormHref())) {
      return "login";
    }
    return "forms";
  }

  USite& site_;
  uint32_t id_ = 0;
  std::string phase_;
  std::set<std::string> stored_;
};

int runDelivery(const std::string& programDir,
                const RWCString& package,
                const RWCString& patchSponsor) {
  const std::unique_ptr<XWMSwitchboard> board = XWMSwitchboard::create();
  PCOemConfig config;
  config.registryPath() = "registry://HKEY_CURRENT_USER/SOFTWARE/Test/Delivery/";
  config.proxyPort() = test::freeLoopbackPort();
  config.proxyAddress() = "127.0.0.1";
  config.patchSpecUrl() = patchSponsor;
  PCApplication app;
  app.startup(programDir, &config, false);
  USite* site = app.siteDb().find(package);
  if (site == nullptr) {
    say("record missing");
    app.shutdown();
    return 1;
  }
  say(recordLine(*site));
  if (UCache* cache = app.cacheManager()->getCache(package, false)) {
    reportDocuments(*cache);
  }
  Observer observer(*site);
  bool told = false;
  if (!site->deliver(true, [&told](USite* s) {
        told = true;
        say("phase end");
        say("done " + s->error().str());
        platform::EventLoop::instance().quit(0);
      })) {
    say("refused " + site->error().str());
  } else {
    observer.look();
    while (!told) {
      platform::EventLoop::instance().run();
    }
  }
  app.siteDb().save(site);
  say("saved");
  app.shutdown();
  say("exit");
  return 0;
}

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  if (argc < 4) {
    return 2;
  }
  try {
    return corvia::runDelivery(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "delivery_runner: %s\n", e.what());
    return 1;
  }
}
