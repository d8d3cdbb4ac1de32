/*
 * Drives a dial-up dialog's state machine without a modem, a window or real waiting. The Dialer
 * gets its telephone line, its view and its clock from outside, so the first group of tests
 * scripts the line's answers, records what the view is told and moves the clock by hand. onDial()
 * and onCancel() start work that poll() carries on for as long as the view is told to keep
 * polling. A second group puts the phone book's own line implementation under the same Dialer, and
 * a last test reads the auto-connect entry from a temporary registry.
 */
#include "downloader/Dialer.h"

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/Common.h"
#include "downloader/Dialup.h"
#include "downloader/KeshRegistry.h"
#include "platform/Registry.h"
#include "tests/support/FakeDialUp.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

using Strings = std::vector<std::string>;

// A RasApi whose calls step through scripted states, one per status poll (the last one
// stays), and that records what it is asked to do.
class ScriptedRas : public RasApi {
 public:
  bool anyConnection() override { return lineUp; }

  int entryDialParams(const std::string& entry, std::string* user, std::string* password) override {
    *user = entry == "Office" ? "jo" : "";
    *password = entry == "Office" ? "secret" : "";
    return 0;
  }

  int dial(const std::string& entry,
           const std::string& user,
           const std::string& password,
           uint64_t* handle) override {
    // Logged before the outcome is decided, so a refused call appears in the record as well.
    calls.push_back("dial " + entry + " " + user + ":" + password);
    *handle = dialError != 0 ? handleOnError : nextHandle++;
    // The call takes its own copy of the script here, so changing states later affects the next
    // call only. A failing dial that still hands out a handle gets an entry too, and so can be
    // hung up and polled like a real one.
    if (*handle != 0) {
      live[*handle] = states;
    }
    return dialError;
  }

  int connectStatus(uint64_t handle, RasStatus* status) override {
    // An unknown handle and one whose call has ended both answer kErrorInvalidHandle, while a set
    // statusError overrides whatever the call would say.
    const auto it = live.find(handle);
    if (it == live.end() || statusError != 0) {
      return statusError != 0 ? statusError : ras::kErrorInvalidHandle;
    }
    if (hangingUp.count(handle) != 0) {
      // The count is tested before it drops: with hangUpPolls at 3, three polls still report a
      // connected call and the fourth finds it gone; with 0 the first poll does. A negative
      // hangUpPolls skips the countdown, so the call stays connected for good.
      if (hangUpPolls >= 0 && hangingUp[handle]-- <= 0) {
        live.erase(it);
        return ras::kErrorInvalidHandle;
      }
      *status = RasStatus{ras::kConnected, 0};
      return 0;
    }
    // An empty script reads as a dropped line.
    std::deque<RasStatus>& q = it->second;
    *status = q.empty() ? RasStatus{ras::kDisconnected, 0} : q.front();
    // The last state is kept, so a one-entry script such as {{2, 0}} holds the call in that state
    // however often it is polled.
    if (q.size() > 1) {
      q.pop_front();
    }
    return 0;
  }

  int hangUp(uint64_t handle) override {
    calls.push_back("hangup " + std::to_string(handle));
    // The attempt has been logged, but the call is not marked as hanging up, so it stays live with
    // its script.
    if (hangUpError != 0) {
      return hangUpError;
    }
    hangingUp[handle] = hangUpPolls;
    return 0;
  }

  std::optional<std::string> errorString(int code) override {
    if (code == ras::kErrorLineBusy) {
      // The explicit length of 25 keeps the embedded NUL: 17 characters of text, the NUL, then 7
      // more. Without it the string would end at the NUL and the cut made by rasErrorText would go
      // untested.
      return std::string("The line is busy.\0ignored", 25);
    }
    if (code == ras::kErrorAuthenticationFailure) {
      return "Access denied.";
    }
    // A code without a text is what makes the dialog fall back to "Unknown Error".
    return std::nullopt;
  }

  bool lineUp = false;
  std::deque<RasStatus> states;  // the script of the next call
  int dialError = 0;
  // The handle a failing dial still returns; 0 stands for none.
  uint64_t handleOnError = 0;
  // While not 0, each status read fails with this code.
  int statusError = 0;
  int hangUpError = 0;
  int hangUpPolls = 0;  // polls until a hung-up call is gone; -1: never
  Strings calls;

 private:
  // Starts at 1 because 0 means no handle, hence the "hangup 1" the tests expect for a first call.
  uint64_t nextHandle = 1;
  std::map<uint64_t, std::deque<RasStatus>> live;
  std::map<uint64_t, int> hangingUp;
};

// Stands in for the dialog window: what the Dialer writes is kept in order, so tests can check the
// whole sequence of messages as well as the last one. No timer runs here; setPolling() just notes
// whether one should.
class FakeDialerView : public DialerView {
 public:
  std::string entryText() const override { return entry; }

  void setEntryText(const std::string& text) override { entry = text; }

  void setMessage(const std::string& text) override { messages.push_back(text); }

  void setErrorNumber(const std::string& text) override { errorNumbers.push_back(text); }

  void messageBox(const std::string& text, const std::string& caption) override {
    // Caption and text are joined so that one comparison covers both.
    boxes.push_back(caption + ": " + text);
  }

  void show() override { shown = true; }

  void setPolling(bool on) override { polling = on; }

  // The surrounding spaces are deliberate: the entry is dialed as "Office", while messages repeat
  // the field as typed, which gives "Connected to  Office " with two spaces before the name and
  // one after it.
  std::string entry = " Office ";
  Strings messages;
  Strings errorNumbers;
  Strings boxes;
  bool shown = false;
  bool polling = false;
};

// Holds one Dialer with its scripted line, recording view and hand-moved clock. The Dialer is
// declared last, so it is built after the objects it is given and destroyed before them.
class DialerTest : public ::testing::Test {
 protected:
  // Polls while the view's timer would run, at most `limit` times.
  void runPolls(int limit = 100) {
    // The limit keeps a Dialer that never stops polling from hanging the test run.
    for (int i = 0; i < limit && view_.polling; ++i) {
      // The clock moves before the poll, so after n rounds the Dialer has seen n full intervals
      // pass.
      now_ += Dialer::kPollInterval;
      dialer_.poll();
    }
  }

  ScriptedRas ras_;
  FakeDialerView view_;
  std::chrono::steady_clock::time_point now_{};
  Dialer dialer_{ras_, view_, [this] { return now_; }};
};

TEST(DialupTest, StateTexts) {
  // Several codes may share one text, and a value outside the known states, such as -1, reads as
  // "Disconnected".
  const std::pair<int, const char*> cases[] = {
      {0, "Opening Port..."},
      {1, "Port Opened"},
      {3, "Dialing..."},
      {13, "Verifying username and password..."},
      {6, ""},
      {7, "Verifying username and password again..."},
      {12, "Waiting for authentication acknowledgement..."},
      {21, "Logging onto network..."},
      {22, "Disconnected"},
      {4096, "Entering interactive mode..."},
      {4099, "User password has expired"},
      {8192, "Connected"},
      {8193, "Disconnected"},
      {-1, "Disconnected"},
  };
  for (const auto& [state, text] : cases) {
    SCOPED_TRACE(state);
    EXPECT_EQ(Dialup::stateText(state), text);
  }
}

TEST(DialupTest, ErrorTexts) {
  ScriptedRas ras;
  EXPECT_EQ(Dialup::rasErrorText(ras, 0), "");
  // The text is cut at its first NUL, so the "ignored" that follows in the fake's string must not
  // show up.
  EXPECT_EQ(Dialup::rasErrorText(ras, ras::kErrorLineBusy), "The line is busy.");
  EXPECT_EQ(Dialup::rasErrorText(ras, 12345), "Unknown Error");
}

TEST_F(DialerTest, DialShowsTheCallsStatesUntilConnected) {
  ras_.states = {{0, 0}, {2, 0}, {5, 0}, {14, 0}, {ras::kConnected, 0}};
  dialer_.onDial();
  runPolls();
  EXPECT_EQ(ras_.calls, Strings{"dial Office jo:secret"});
  // Five scripted states give five messages, and the success line follows the last of them.
  EXPECT_EQ(view_.messages,
            (Strings{"Opening Port...", "Dialing...", "Verifying username and password...",
                     "Authentication complete", "Connected", "Connected to  Office "}));
  EXPECT_TRUE(view_.boxes.empty());
  EXPECT_EQ(dialer_.phase(), Dialer::Phase::kIdle);
  EXPECT_EQ(dialer_.connection(), 1u);
}

// Runs each way a call can fail, during its progress or in dial() itself, and then dials again
// with the same objects. The second call proves that the failed one left no handle or phase
// behind.
TEST_F(DialerTest, EveryErrorEndsTheCallAndHangsItUp) {
  struct Case {
    const char* name;
    std::deque<RasStatus> states;
    int dialError;
    uint64_t handleOnError;
    Strings calls;
    Strings boxes;
    std::string last;
  };

  // The caption depends on the state in which the error arrives, and the closing message on
  // whether dial() itself failed. A hang-up is expected exactly where a handle was given: 1 from
  // the counter, 7 from handleOnError, none in the last row.
  const Case cases[] = {
      {"a wrong password",
       {{2, 0}, {ras::kAuthNotify, ras::kErrorAuthenticationFailure}},
       0,
       0,
       {"dial Office jo:secret", "hangup 1"},
       {"RAS Authentication Error: Access denied."},
       "Could not connect to  Office "},
      {"a busy line while dialing",
       {{2, ras::kErrorLineBusy}},
       0,
       0,
       {"dial Office jo:secret", "hangup 1"},
       {"RAS Error: The line is busy."},
       "Could not connect to  Office "},
      {"the call fails at once with a handle",
       {},
       ras::kErrorLineBusy,
       7,
       {"dial Office jo:secret", "hangup 7"},
       {"RAS Error: The line is busy."},
       "Could Not Establish Connection"},
      {"the call fails at once without one",
       {},
       ras::kErrorNoAnswer,
       0,
       {"dial Office jo:secret"},
       {"RAS Error: Unknown Error"},
       "Could Not Establish Connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRas ras;
    FakeDialerView view;
    Dialer dialer(ras, view, [this] { return now_; });
    ras.states = c.states;
    ras.dialError = c.dialError;
    ras.handleOnError = c.handleOnError;
    dialer.onDial();
    // The clock stands still in this loop, so a hang-up cannot run into its time limit; the fake
    // drops the call at the first poll after hangUp().
    for (int i = 0; i < 100 && view.polling; ++i) {
      dialer.poll();
    }
    EXPECT_EQ(ras.calls, c.calls);
    EXPECT_EQ(view.boxes, c.boxes);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), c.last);
    EXPECT_EQ(dialer.phase(), Dialer::Phase::kIdle);
    EXPECT_EQ(dialer.connection(), 0u);

    // The port is free again: the next call works.
    ras.dialError = 0;
    ras.states = {{ras::kConnected, 0}};
    dialer.onDial();
    // No polling is needed before this check, because onDial() reads the first status itself.
    EXPECT_EQ(view.messages.back(), "Connected to  Office ");
  }
}

TEST_F(DialerTest, AStatusThatCannotBeReadCountsAsDisconnected) {
  ras_.states = {{2, 0}};
  dialer_.onDial();
  // Set after onDial(), whose own status read has already shown "Dialing...", so the failure
  // strikes in the middle of the call.
  ras_.statusError = ras::kErrorInvalidHandle;
  runPolls();
  EXPECT_EQ(view_.messages,
            (Strings{"Dialing...", "Disconnected", "Could not connect to  Office "}));
  // No hang-up is recorded: a call whose status cannot be read is treated as already gone.
  EXPECT_EQ(ras_.calls, Strings{"dial Office jo:secret"});
  EXPECT_EQ(dialer_.connection(), 0u);
}

TEST_F(DialerTest, DialDoesNothingWhileAnyLineIsUp) {
  ras_.lineUp = true;
  dialer_.onDial();
  EXPECT_TRUE(ras_.calls.empty());
  EXPECT_TRUE(view_.messages.empty());
  // And a delivery never shows the dialog then.
  EXPECT_TRUE(dialer_.isConnected("Office"));
  EXPECT_FALSE(view_.shown);
}

TEST_F(DialerTest, IsConnectedShowsTheDialogWithTheEntry) {
  // Cleared first, so that the name found below can only have come from isConnected().
  view_.entry.clear();
  EXPECT_FALSE(dialer_.isConnected("Office"));
  EXPECT_TRUE(view_.shown);
  EXPECT_EQ(view_.entry, "Office");
  EXPECT_EQ(view_.messages, Strings{""});
  EXPECT_EQ(view_.errorNumbers, Strings{""});
}

TEST_F(DialerTest, CancelWithNothingDialedSucceeds) {
  // Without a handle there is nothing to hang up, so cancelling reports success at once and leaves
  // the line alone.
  dialer_.onCancel();
  EXPECT_EQ(view_.messages, (Strings{"Disconnecting...", "Disconnected successfully"}));
  EXPECT_TRUE(ras_.calls.empty());
}

TEST_F(DialerTest, CancelDuringACallStopsItAndHangsUp) {
  ras_.states = {{2, 0}};
  ras_.hangUpPolls = 3;
  dialer_.onDial();
  // The single scripted state repeats, so the call is still being dialed after five polls.
  runPolls(5);
  EXPECT_EQ(dialer_.phase(), Dialer::Phase::kDialing);
  dialer_.onCancel();
  EXPECT_EQ(dialer_.phase(), Dialer::Phase::kHangingUp);
  // Three status reads still find the call; the dialog may report success only when the next one
  // finds it gone.
  runPolls();
  EXPECT_EQ(ras_.calls, (Strings{"dial Office jo:secret", "hangup 1"}));
  EXPECT_EQ(view_.messages.back(), "Disconnected successfully");
  EXPECT_EQ(dialer_.connection(), 0u);
  EXPECT_FALSE(view_.polling);
}

TEST_F(DialerTest, AHangUpThatNeverEndsFailsAfterThirtySeconds) {
  ras_.states = {{ras::kConnected, 0}};
  ras_.hangUpPolls = -1;
  dialer_.onDial();
  dialer_.onCancel();
  // The limit lies between 299 and 301 poll intervals: no box may appear yet, and the two further
  // polls below must bring it.
  runPolls(299);
  EXPECT_TRUE(view_.boxes.empty());
  runPolls(2);
  EXPECT_EQ(view_.boxes, Strings{"RAS Hangup Error: Hanging up took too long"});
  EXPECT_EQ(view_.messages.back(), "Could not disconnect");
  // The handle is kept after a failed hang-up, since the line is still up.
  EXPECT_EQ(dialer_.connection(), 1u);
}

TEST_F(DialerTest, AHangUpErrorIsShown) {
  ras_.states = {{ras::kConnected, 0}};
  ras_.hangUpError = ras::kErrorInvalidHandle;
  dialer_.onDial();
  dialer_.onCancel();
  // The box is there without any polling, as an error from hangUp() itself ends the attempt at
  // once. The scripted line has no text for this code.
  EXPECT_EQ(view_.boxes, Strings{"RAS Hangup Error: Unknown Error"});
  EXPECT_EQ(view_.messages.back(), "Could not disconnect");
}

// The phone book's dial-up, through the scriptable fake that delivery's dialer sees too.
class PhoneBookRasTest : public ::testing::Test {
 protected:
  void SetUp() override { view_.entry = "Office"; }

  // Polls while the view's timer would run, the clock moving `step` each time.
  void runPolls(std::chrono::steady_clock::duration step = Dialer::kPollInterval) {
    for (int i = 0; i < 10 && view_.polling; ++i) {
      now_ += step;
      dialer_.poll();
    }
  }

  test::TempDir dir_;
  // Built on the path of dir_, which therefore has to be declared before it.
  test::FakeDialUp fake_{dir_.path()};
  PhoneBookRas ras_;
  FakeDialerView view_;
  std::chrono::steady_clock::time_point now_{};
  Dialer dialer_{ras_, view_, [this] { return now_; }};
};

TEST_F(PhoneBookRasTest, DialsAndHangsUpAnEntry) {
  fake_.addEntry("Office", "jo");
  dialer_.onDial();
  runPolls();
  EXPECT_EQ(view_.messages.back(), "Connected to Office");
  EXPECT_TRUE(fake_.lineUp("Office"));
  // Another program sees the line.
  EXPECT_TRUE(PhoneBookRas().anyConnection());
  // A second Dial does nothing while it is up.
  dialer_.onDial();
  // A single "up" shows that the second onDial() did not dial. Taking the calls also empties the
  // record, so the check after the hang-up sees just the "down".
  EXPECT_EQ(fake_.takeCalls(), Strings{"up Office jo:"});

  dialer_.onCancel();
  runPolls();
  EXPECT_EQ(view_.messages.back(), "Disconnected successfully");
  EXPECT_FALSE(fake_.lineUp("Office"));
  EXPECT_EQ(fake_.takeCalls(), Strings{"down Office"});
}

TEST_F(PhoneBookRasTest, CancelHangsUpOnlyALineTheDialogDialed) {
  fake_.addEntry("Office");
  fake_.setLineUp("Office", true);  // another program's line
  dialer_.onDial();
  // onDial() found a line up and dialed nothing, so the Dialer holds no handle and this cancel
  // takes the path of nothing dialed.
  dialer_.onCancel();
  EXPECT_EQ(view_.messages, (Strings{"Disconnecting...", "Disconnected successfully"}));
  EXPECT_TRUE(fake_.lineUp("Office"));
  EXPECT_TRUE(fake_.takeCalls().empty());
}

TEST_F(PhoneBookRasTest, AFailedCallShowsWhatTheEntrySaid) {
  fake_.addEntry("Office");
  fake_.failNext("Office", {"NO CARRIER"});
  dialer_.onDial();
  runPolls();
  EXPECT_EQ(view_.boxes, Strings{"RAS Error: NO CARRIER"});
  // This wording belongs to a dial() that failed itself, not to a call that broke off later.
  EXPECT_EQ(view_.messages.back(), "Could Not Establish Connection");
  EXPECT_FALSE(fake_.lineUp("Office"));
  // The next attempt is not refused as a call still open.
  dialer_.onDial();
  EXPECT_EQ(view_.messages.back(), "Connected to Office");
}

TEST_F(PhoneBookRasTest, AnUnknownEntryIsReported) {
  std::string user;
  std::string password;
  EXPECT_EQ(ras_.entryDialParams("Nowhere", &user, &password), ras::kErrorCannotFindEntry);
  uint64_t handle = 0;
  EXPECT_EQ(ras_.dial("Nowhere", "", "", &handle), ras::kErrorCannotFindEntry);
  // A refused call must not leave a handle that a caller would then try to hang up.
  EXPECT_EQ(handle, 0u);
  EXPECT_FALSE(ras_.anyConnection());
}

TEST_F(PhoneBookRasTest, ALineThatStaysUpFailsTheHangUp) {
  fake_.addEntry("Office");
  fake_.stickOnDown("Office");
  dialer_.onDial();
  dialer_.onCancel();
  // At a quarter of the limit per step, the loop's ten polls cover two and a half limits. Ten
  // steps of the normal interval would end long before the time ran out.
  runPolls(Dialer::kHangUpLimit / 4);
  EXPECT_EQ(view_.boxes, Strings{"RAS Hangup Error: Hanging up took too long"});
  EXPECT_EQ(view_.messages.back(), "Could not disconnect");
}

TEST(AutoConnectTest, NamesTheEntryOnlyWhenAutoConnectIsOn) {
  struct Case {
    const char* name;
    std::optional<uint32_t> useAutoConnect;
    std::optional<std::string> script;  // the stored bytes
    const char* entry;
  };

  // Any value but 0 turns the feature on, as the row with 2 shows, and the entry comes out the
  // same whether or not its stored bytes end in a NUL.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, ""},
      {"off", 0, std::string("Office\0", 7), ""},
      {"on, the text with its NUL", 1, std::string("Office\0", 7), "Office"},
      {"on, the text without one", 2, std::string("Office"), "Office"},
      {"on without an entry", 1, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Set before the registry is opened, so each row works in its own empty directory and not in
    // the user's settings.
    setenv("CORVIA_REGISTRY_DIR", dir.path().c_str(), 1);
    const KeshRegistry registry;
    const std::optional<platform::RegKey> key = platform::RegKey::create(
        platform::RegRoot::kCurrentUser, KeshRegistry::keyPath("Internet"));
    ASSERT_TRUE(key);
    if (c.useAutoConnect) {
      std::string bytes;
      // A DWORD is stored low byte first: 1 becomes the bytes 01 00 00 00.
      for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((*c.useAutoConnect >> (8 * i)) & 0xff));
      }
      ASSERT_TRUE(key->setValue("UseAutoConnect", platform::RegValue{platform::kRegDword, bytes}));
    }
    if (c.script) {
      ASSERT_TRUE(key->setValue("ConnectScript", platform::RegValue{platform::kRegSz, *c.script}));
    }
    EXPECT_EQ(Common::autoConnect(registry), c.entry);
    unsetenv("CORVIA_REGISTRY_DIR");
  }
}

}  // namespace
}  // namespace corvia
