// A subscription's delivery killed (SIGKILL) at random moments of each of its phases. The
// delivery runs in a process of its own (tests/shell/crash/DeliveryRunner.cpp) on one
// program directory; after each kill the next run starts the application on the same files
// and must find the subscription's record unchanged and every document stored before the
// kill whole and exact, and then delivers again. nginx serves the package page, the
// configuration form and the public sections; a login origin serves the login form, the
// login and the pages that need its cookie, each answer a little delayed. The campaign
// prints how many kills hit each phase.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "classlib/RWHash.h"
#include "engine/PCSiteDb.h"
#include "engine/USite.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LoginOrigin.h"
#include "tests/support/NginxSite.h"
#include "tests/support/PerUserPlaces.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPatchSponsor = "http://corvia.local/patch/index.htm";
constexpr const char* kPassword = "secret";
const std::vector<std::string> kPhases = {"specification", "forms", "login", "content", "end"};

// What one run of the delivery said, line by line.
struct RunReport {
  std::string record;
  std::map<std::string, std::string> documents;  // URL -> "<bytes> <hash>"
  std::vector<std::string> broken;
  std::set<std::string> stored;
  std::string phase;                // the last one entered
  std::optional<std::string> done;  // the error text, once the delivery ended
  bool exited = false;              // the runner shut the application down and exited by itself
};

RunReport parse(const std::string& output) {
  RunReport r;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "record") {
      r.record = line;
    } else if (word == "doc") {
      const size_t at = rest.find(' ');
      r.documents[rest.substr(0, at)] = rest.substr(at + 1);
    } else if (word == "broken") {
      r.broken.push_back(rest);
    } else if (word == "stored") {
      r.stored.insert(rest);
    } else if (word == "phase") {
      r.phase = rest;
    } else if (word == "done") {
      r.done = rest;
    } else if (word == "exit") {
      r.exited = true;
    }
  }
  return r;
}

std::string fingerprint(const std::string& body) {
  return std::to_string(body.size()) + " " + std::to_string(hashString(std::string_view(body)));
}

class DeliveryKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programDir_ = dir_.path() + "/program";
    for (const char* d : {"/TEMPLATE/PATCH", "/CACHE", "/USER"}) {
      fs::create_directories(programDir_ + d);
    }
    test::writeFileBytes(programDir_ + "/TEMPLATE/home.htm", "<html><body>Home</body></html>");
  }

  // Runs the runner; once it has entered `killIn` (empty: never), kills it after `delay`.
  // Its report; `killed` tells whether the kill came before it exited.
  RunReport run(const std::string& killIn, std::chrono::milliseconds delay, bool& killed) {
    // A document fetched in the second a delivery starts counts as fetched by it: each run
    // starts in a second of its own, so that it fetches everything again.
    while (std::time(nullptr) <= lastEnd_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string out = dir_.path() + "/runner" + std::to_string(runs_++) + ".out";
    const pid_t pid =
        test::spawnChild({CORVIA_DELIVERY_RUNNER_PATH, programDir_, package_, kPatchSponsor}, out,
                         dir_.path() + "/runner.err");
    if (pid == 0) {
      ADD_FAILURE() << "the runner did not start";
      return RunReport();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    bool ended = false;
    bool aimed = false;
    while (!ended && !aimed) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "the delivery did not end: " << test::readFileBytes(out);
        break;
      }
      if (!killIn.empty() &&
          test::readFileBytes(out).find("phase " + killIn + "\n") != std::string::npos) {
        std::this_thread::sleep_for(delay);
        aimed = true;
        break;
      }
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    lastEnd_ = std::time(nullptr);
    killed = aimed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return parse(test::readFileBytes(out));
  }

  test::TempDir dir_{};
  test::PerUserPlaces places_{dir_.path()};
  std::string programDir_;
  std::string package_;
  int runs_ = 0;
  std::time_t lastEnd_ = 0;
};

TEST_F(DeliveryKillTest, AKilledDeliveryLosesNoStoredDocumentAndKeepsItsSubscription) {
  test::LoginOrigin login("user=reader&pw=secret");
  login.setDelay(std::chrono::milliseconds(25));
  const std::string site = dir_.path() + "/site";
  std::unique_ptr<test::NginxServer> nginx;
  {
    test::SiteFiles files = {
        {"/index.htm", "<html><head><title>Front</title></head><body>front</body></html>"},
        {"/form.htm", "<html><form>settings</form></html>"},
        {"/news.htm", "<html><body><a href=n1.htm>1</a><a href=n2.htm>2</a></body></html>"},
        {"/n1.htm", "<html><body>news one</body></html>"},
        {"/n2.htm", "<html><body>news two</body></html>"},
    };
    test::writeSite(site, files);
    nginx = test::startNginx(site, dir_.path() + "/nginx");
    if (nginx == nullptr) {
      return;
    }
  }
  std::map<std::string, std::string> bodies;  // every URL of the site -> its body
  for (const char* page : {"/index.htm", "/news.htm", "/n1.htm", "/n2.htm"}) {
    bodies[nginx->url(page)] = test::readFileBytes(site + page);
  }
  std::string members = "<html><body>";
  for (int i = 1; i <= 4; ++i) {
    const std::string path = "/m" + std::to_string(i) + ".htm";
    login.setPage(path, "<html><body>member page " + std::to_string(i) + "</body></html>");
    bodies[login.url(path)] = "<html><body>member page " + std::to_string(i) + "</body></html>";
    members += "<a href=" + path.substr(1) + ">" + std::to_string(i) + "</a>";
  }
  members += "</body></html>";
  login.setPage("/members.htm", members);
  bodies[login.url("/members.htm")] = members;
  test::writeFileBytes(
      site + "/pkg.htm",
      "<html><body><cachesite name=\"Kill Site\" href=" + nginx->url("/index.htm") + " form=" +
          nginx->url("/form.htm") + " loginformhref=" + login.url(test::LoginOrigin::kFormPath) +
          "><cachesection name=News href=" + nginx->url("/news.htm") + "><cacheitem href=" +
          nginx->url("/news.htm") + " diglevel=1></cachesection><cachesection name=Members href=" +
          login.url("/members.htm") + "><cacheitem href=" + login.url("/members.htm") +
          " diglevel=1></cachesection></cachesite></body></html>");
  package_ = nginx->url("/pkg.htm");

  // The subscription, as the subscribe command leaves it.
  {
    PCSiteDb db;
    db.setFile(programDir_ + "/USER/" + PCSiteDb::kKeyedFileName, true);
    auto s = std::make_unique<USite>();
    s->init(package_, "News & Reference");
    s->description().setName("Kill Site");
    s->setCredentials("reader", kPassword);
    s->publications().insert("News");
    s->publications().insert("Members");
    s->loginRequest() = CHttpRequest(CHttpRequest::kMethodPost, login.url("/login"));
    s->loginRequest().setBody("user=reader&pw=secret");
    s->loginRequest().set("Content-Type", "application/x-www-form-urlencoded");
    db.insert(std::move(s), true);
  }
  const std::string record =
      "record name=Kill Site category=News & Reference user=reader password=" +
      std::to_string(hashString(kPassword)) +
      " publications=News,Members login=" + login.url("/login") +
      " body=" + std::to_string(hashString("user=reader&pw=secret")) + " maxpages=0";

  std::mt19937 random(2024);
  std::map<std::string, int> kills;  // phase hit -> count
  int ownExits = 0;
  std::set<std::string> kept;  // documents seen stored: each must survive every later kill
  int checked = 0;
  int lost = 0;
  int wrong = 0;
  int broken = 0;
  int recordsChanged = 0;
  constexpr int kKills = 20;
  RunReport last;
  for (int k = 0; k <= kKills; ++k) {
    SCOPED_TRACE(k);
    const bool final = k == kKills;
    const std::string& target = kPhases[static_cast<size_t>(k) % kPhases.size()];
    // The short phases get short delays, so that most kills land in the phase aimed at.
    const uint32_t most = target == "content" || target == "login" ? 40 : target == "end" ? 1 : 4;
    bool killed = false;
    last = run(final ? "" : target, std::chrono::milliseconds(random() % (most + 1)), killed);
    if (last.record != record) {
      ++recordsChanged;
      ADD_FAILURE() << "the record read at start-up: " << last.record;
    }
    broken += static_cast<int>(last.broken.size());
    for (const std::string& url : kept) {
      ++checked;
      const auto it = last.documents.find(url);
      if (it == last.documents.end()) {
        ++lost;
        ADD_FAILURE() << "lost " << url;
      } else if (it->second != fingerprint(bodies[url])) {
        ++wrong;
        ADD_FAILURE() << url << " holds " << it->second;
      }
    }
    for (const auto& [url, print] : last.documents) {
      kept.insert(url);
    }
    kept.insert(last.stored.begin(), last.stored.end());
    if (final) {
      EXPECT_TRUE(last.exited);
    } else if (killed) {
      ++kills[last.phase];
    } else {
      ++ownExits;
    }
  }
  // The last run was not killed: it delivered the whole site, and the next start finds
  // every page of it.
  ASSERT_TRUE(last.done.has_value());
  EXPECT_EQ(*last.done, "");
  bool killed = false;
  RunReport check = run("", std::chrono::milliseconds(0), killed);
  for (const auto& [url, body] : bodies) {
    EXPECT_EQ(check.documents[url], fingerprint(body)) << url;
  }
  EXPECT_EQ(check.record, record);
  const std::string errors = test::readFileBytes(dir_.path() + "/runner.err");
  EXPECT_EQ(errors.find("damaged"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("kept as"), std::string::npos) << errors;

  std::string figures;
  for (const std::string& phase : kPhases) {
    figures += phase + " " + std::to_string(kills[phase]) + ", ";
  }
  std::printf(
      "kill -9 of a running delivery: %d kills (%s%d after the runner had exited); %d "
      "stored documents checked after a kill, %d lost, %d wrong, %d broken; %d changed "
      "records\n",
      kKills - ownExits, figures.c_str(), ownExits, checked, lost, wrong, broken, recordsChanged);
  EXPECT_GT(login.logins(), 0U);
  EXPECT_EQ(lost + wrong + broken + recordsChanged, 0);
  EXPECT_GE(kKills - ownExits, kKills / 2);
}

}  // namespace
}  // namespace corvia
