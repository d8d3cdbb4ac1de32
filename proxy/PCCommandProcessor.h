// PCCommandProcessor: carries out the proxycache commands that change the system:
// subscribing, configuring, delivering, aborting, emptying and removing subscriptions,
// designing custom packages, recording, preferences, schedules, user variables and the patch
// run. Only the first command of a text is carried out; each ends by telling the external
// logger its word and "200" (no error text) or "400". Three callers use it: the command line
// (no listener), the page handler (listener, event kEventFinished) and the recording relay.
//
// A new subscription's first delivery runs on after its processor is gone: the site is owned
// by the owner's PCCommandState until the delivery ends, and its completion (stored into the
// database, or deleted, and reported to the logger) happens there whatever became of the
// processor. Only the telling of the listener is withdrawn when the processor is deleted.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/RWCString.h"
#include "foundation/XAttrList.h"
#include "platform/LiveMarker.h"
#include "proxy/PCCommand.h"

namespace corvia {

class PCCommandOwner;
class UListener;
class USite;

class PCCommandProcessor {
 public:
  // The event the page handler passes as the cookie.
  static constexpr int kEventFinished = 5000;

  // Replies of failed commands, shown by the page variable "commanderror".
  static constexpr const char* kNoCommands = "No recognizable commands.";
  static constexpr const char* kNoPackages = "No packages specified.";
  static constexpr const char* kInvalidPage = "Invalid Page Specified.";
  static constexpr const char* kNotEnoughToSpecify =
      "Don't have enough parameters to specify new package.";
  static constexpr const char* kPackageNotFound = "Can't find package to modify.";
  // A subscription being delivered is not emptied under its delivery.
  static constexpr const char* kPackageBusy = "Package is being delivered.";
  // A schedule whose hour, minute or second lies outside the day.
  static constexpr const char* kInvalidScheduleTime = "Invalid schedule time.";

  // The category of a subscription made by pc_subscribe and pc_specify, when none is given.
  static constexpr const char* kPrepackaged = "Prepackaged";
  static constexpr const char* kCustom = "Custom";

  PCCommandProcessor() = default;
  ~PCCommandProcessor() = default;
  PCCommandProcessor(const PCCommandProcessor&) = delete;
  PCCommandProcessor& operator=(const PCCommandProcessor&) = delete;

  // `owner` is borrowed and must outlive the processor.
  void bind(PCCommandOwner& owner);

  // Parses `text` and carries out its first command. True when work is still pending: then
  // `listener` (borrowed, may be null) is told notify(cookie, 0) once it has ended, unless
  // the processor was deleted first. False when the command has finished; error() is then
  // its reply. The listener is never told during run itself. Requires: bind was called.
  bool run(const RWCString& text, UListener* listener, int cookie);

  // The reply of the last command: empty on success.
  const RWCString& error() const { return error_; }

  // The command parsed by the last run.
  const PCCommand& command() const { return command_; }

  // Tells the logger `word` with "200" or "400" and, when `withPackages`, the selection.
  void reply(const RWCString& word, bool withPackages);

  // The address of a new custom package on the program's own host, "/USER/qspec<n>.htm" for
  // the smallest n that no subscription, new subscription or recording uses; a cache left
  // under that address is removed.
  void newSpecUrl(RWCString& url, RWCString& fileName);

  // The end of a new subscription's first delivery: taken from the owner's new sites and
  // inserted into the database (category filled in) or, after an error, deleted; the logger
  // hears "pc_subscribe_complete". Called from the site's own callback.
  static void completeSubscription(PCCommandOwner& owner, USite* site);

 private:
  void execute(int32_t code);
  void selectPackages();
  void subscribe();
  void onSubscriptionDone();
  void configure(USite& site);
  void unsubscribe();
  void empty();
  void setPrefs();
  void set();
  void specify();
  void recordStart();
  void recordStop();
  void createSchedule();
  void removeSchedule();

  // The values of every parameter with `code`, in order.
  std::vector<RWCString> params(int32_t code) const;

  // The value of the parameter, or empty.
  RWCString param(int32_t code) const;

  PCCommandOwner* owner_ = nullptr;
  PCCommand command_;
  XAttrList others_{"", "&"};
  RWCString error_;
  UListener* listener_ = nullptr;
  int cookie_ = 0;
  int32_t pending_ = 0;
  platform::LiveMarker live_;
};

}  // namespace corvia
