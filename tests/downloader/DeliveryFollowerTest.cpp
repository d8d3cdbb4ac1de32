#include "downloader/DeliveryFollower.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/DeliveryLink.h"

namespace corvia {
namespace {

// A `delivery` whose titles are given in advance; nothing once they are used up.
class ScriptedLink : public DeliveryLink {
 public:
  std::optional<std::string> title() override {
    ++reads;
    if (titles.empty()) {
      return std::nullopt;
    }
    std::string t = titles.front();
    titles.pop_front();
    return t;
  }

  std::string modalTitle() override { return std::string(); }

  void raiseModal() override {}

  void hideWindow() override {}

  void showWindow() override {}

  std::deque<std::string> titles;
  int reads = 0;
};

// Records what the controller window would show: texts, and "<shown>" for each show.
class RecordingProgress : public DeliveryProgress {
 public:
  void setProgressText(const std::string& text) override { shown.push_back(text); }

  void showProgress() override { shown.emplace_back("<shown>"); }

  std::vector<std::string> shown;
};

using std::chrono::milliseconds;

TEST(DeliveryFollowerTest, FollowsTheCountUntilTheTitleHasNone) {
  ScriptedLink link;
  RecordingProgress progress;
  DeliveryFollower follower(link, progress);
  link.titles = {"V - 3 to go", "V - 1 to go *", "V"};

  EXPECT_EQ(follower.start(), milliseconds(500));
  EXPECT_TRUE(follower.following());
  EXPECT_EQ(link.reads, 0) << "the title is read only after the grace";
  EXPECT_EQ(follower.poll(), milliseconds(250));
  EXPECT_EQ(follower.poll(), milliseconds(250));
  EXPECT_EQ(follower.poll(), std::nullopt);
  EXPECT_FALSE(follower.following());
  EXPECT_EQ(progress.shown, (std::vector<std::string>{"Downloading...", "<shown>", "Downloading...",
                                                      " 3 to go", " 1 to go *"}));
}

TEST(DeliveryFollowerTest, EndsAtOnceWithoutDelivery) {
  ScriptedLink link;
  RecordingProgress progress;
  DeliveryFollower follower(link, progress);
  follower.start();
  EXPECT_EQ(follower.poll(), std::nullopt);
  EXPECT_EQ(progress.shown,
            (std::vector<std::string>{"Downloading...", "<shown>", "Downloading...", ""}));
}

TEST(DeliveryFollowerTest, ASecondStartOnlyRestartsTheGrace) {
  ScriptedLink link;
  RecordingProgress progress;
  DeliveryFollower follower(link, progress);
  link.titles = {"V - 2 to go", "V - 2 to go", "V"};
  follower.start();
  EXPECT_EQ(follower.poll(), milliseconds(250));
  EXPECT_EQ(follower.start(), milliseconds(500));
  EXPECT_EQ(follower.poll(), milliseconds(250));
  EXPECT_EQ(follower.poll(), std::nullopt);
  EXPECT_EQ(progress.shown, (std::vector<std::string>{"Downloading...", "<shown>", "Downloading...",
                                                      " 2 to go", " 2 to go"}))
      << "the opening texts are not repeated";
  // After the end, a start begins a new follow with its opening texts.
  progress.shown.clear();
  follower.start();
  EXPECT_EQ(follower.poll(), std::nullopt);
  EXPECT_EQ(progress.shown.front(), "Downloading...");
}

TEST(DeliveryFollowerTest, ProgressTextIsWhatFollowsTheFirstDash) {
  EXPECT_EQ(DeliveryFollower::progressText("V - 5 to go *"), " 5 to go *");
  EXPECT_EQ(DeliveryFollower::progressText("a-b-c"), "b-c");
  EXPECT_EQ(DeliveryFollower::progressText("Corvia"), "Corvia");
  EXPECT_EQ(DeliveryFollower::progressText("V -" + std::string(1200, 'x')).size(), 1000u);
}

}  // namespace
}  // namespace corvia
