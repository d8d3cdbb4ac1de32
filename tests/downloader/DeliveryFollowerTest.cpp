/*
 * Drives DeliveryFollower by hand with scripted window titles and records what it shows. Each
 * start or poll returns the delay until the next poll, and a poll that returns nothing ends the
 * follow. No timer runs here: the tests call poll themselves, so one call stands for one elapsed
 * delay and takes the next title.
 */
#include "downloader/DeliveryFollower.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FakeDeliveryLink.h"

namespace corvia {
namespace {

// Records what the controller window would show: texts, and "<shown>" for each show.
class RecordingProgress : public DeliveryProgress {
 public:
  void setProgressText(const std::string& text) override { shown.push_back(text); }

  void showProgress() override { shown.emplace_back("<shown>"); }

  std::vector<std::string> shown;
};

using std::chrono::milliseconds;

TEST(DeliveryFollowerTest, FollowsTheCountUntilTheTitleHasNone) {
  test::FakeDeliveryLink link;
  RecordingProgress progress;
  DeliveryFollower follower(link, progress);
  // Two titles with a count keep the follow going, and the third, with no dash, ends it without
  // being shown.
  link.titles = {"V - 3 to go", "V - 1 to go *", "V"};

  // The longer first delay of 500 ms is the grace, and later polls come 250 ms apart.
  EXPECT_EQ(follower.start(), milliseconds(500));
  EXPECT_TRUE(follower.following());
  EXPECT_EQ(link.titleRequests, 0) << "the title is read only after the grace";
  EXPECT_EQ(follower.poll(), milliseconds(250));
  EXPECT_EQ(follower.poll(), milliseconds(250));
  EXPECT_EQ(follower.poll(), std::nullopt);
  EXPECT_FALSE(follower.following());
  EXPECT_EQ(progress.shown, (std::vector<std::string>{"Downloading...", "<shown>", "Downloading...",
                                                      " 3 to go", " 1 to go *"}));
}

TEST(DeliveryFollowerTest, EndsAtOnceWithoutDelivery) {
  test::FakeDeliveryLink link;
  RecordingProgress progress;
  DeliveryFollower follower(link, progress);
  follower.start();
  EXPECT_EQ(follower.poll(), std::nullopt);
  // Here the last text is empty, unlike the end by a title without a count, which adds no text.
  EXPECT_EQ(progress.shown,
            (std::vector<std::string>{"Downloading...", "<shown>", "Downloading...", ""}));
}

TEST(DeliveryFollowerTest, ASecondStartOnlyRestartsTheGrace) {
  test::FakeDeliveryLink link;
  RecordingProgress progress;
  DeliveryFollower follower(link, progress);
  link.titles = {"V - 2 to go", "V - 2 to go", "V"};
  follower.start();
  EXPECT_EQ(follower.poll(), milliseconds(250));
  // A start during a follow gives the 500 ms grace again and keeps the follow itself, so the next
  // poll continues with the second title.
  EXPECT_EQ(follower.start(), milliseconds(500));
  EXPECT_EQ(follower.poll(), milliseconds(250));
  EXPECT_EQ(follower.poll(), std::nullopt);
  // The same count read twice is shown twice, as repeated texts are not filtered out.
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
  // The cut is at the first dash, so later dashes stay in the text. A title without a dash comes
  // back whole.
  EXPECT_EQ(DeliveryFollower::progressText("a-b-c"), "b-c");
  EXPECT_EQ(DeliveryFollower::progressText("Corvia"), "Corvia");
  // 1200 characters follow the dash, and the result is cut to 1000.
  EXPECT_EQ(DeliveryFollower::progressText("V -" + std::string(1200, 'x')).size(), 1000u);
}

}  // namespace
}  // namespace corvia
