/*
 * Checks how the front end's settings are read from and written to an INI file. load() fills the
 * object and ties it to a path, which the save methods then use without being given it again. Each
 * save rewrites its own keys and leaves other text in the file as it was, including comments and
 * sections it does not handle. The tests compare raw bytes as well as loaded values, because
 * spacing and line ends are part of the stored form. Dates are covered separately, with a fixed
 * reference year.
 */
#include "downloader/DownloaderSettings.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

class DownloaderSettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Just a path at first: the file does not exist until a test or a save writes it.
  std::string file_ = dir_.path() + "/CorviaDownloader.ini";
};

TEST_F(DownloaderSettingsTest, MissingFileGivesEveryDefault) {
  DownloaderSettings settings;
  // Values other than the defaults go in first, to prove that load() resets fields the file says
  // nothing about.
  settings.browser = 7;
  settings.hours[3] = true;
  settings.load(file_);
  EXPECT_EQ(settings.browser, 1);
  EXPECT_EQ(settings.digIn, 0);
  EXPECT_EQ(settings.time, "8:00 am");
  EXPECT_EQ(settings.lastUpdate, "JAN 1, 1996");
  EXPECT_EQ(settings.positionX, -1);
  EXPECT_EQ(settings.positionY, -1);
  for (bool h : settings.hours) {
    EXPECT_FALSE(h);
  }
  for (bool d : settings.days) {
    EXPECT_FALSE(d);
  }
  EXPECT_FALSE(std::filesystem::exists(file_));  // reading creates nothing
}

TEST_F(DownloaderSettingsTest, HandWrittenFileWithOddSpacingAndCrLfIsRead) {
  // Section and key names differ in case from what the writers produce, and one line ends in a
  // bare LF. The list literal is split after \x84 where a digit follows, since the compiler would
  // otherwise take that digit into the hex escape.
  test::writeFileBytes(file_,
                       "; the user's own notes\r\n"
                       "[options]\r\n"
                       "  browser =   0  \r\n"
                       "Dig In=\t2\r\n"
                       "TIME=\"7:30 pm\"\r\n"
                       "Last Update = Mar 9, 24\r\n"
                       "PositionX=  120\r\n"
                       "PositionY=-5\r\n"
                       "[Hours]\r\n"
                       "Hour1=-1\r\n"
                       "hour8= -1\r\n"
                       "Hour24=-1\r\n"
                       "Hour2=junk\r\n"
                       "[DAYS]\r\n"
                       "Day1=-1\n"
                       "Day7=  -1\r\n"
                       "[List]\r\n"
                       "1=0\x84"
                       "1\x84T\x84http://a.test/\x84"
                       "3\x84\r\n");
  DownloaderSettings settings;
  settings.load(file_);
  EXPECT_EQ(settings.browser, 0);
  EXPECT_EQ(settings.digIn, 2);
  EXPECT_EQ(settings.time, "7:30 pm");
  EXPECT_EQ(settings.lastUpdate, "Mar 9, 24");
  EXPECT_EQ(settings.positionX, 120);
  EXPECT_EQ(settings.positionY, -5);
  for (size_t i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    // Keys count from 1 and the array from 0, so Hour1, hour8 and Hour24 land at 0, 7 and 23. The
    // unreadable value of Hour2 leaves its flag off.
    EXPECT_EQ(settings.hours[i], i == 0 || i == 7 || i == 23);
  }
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(settings.days[i], i == 0 || i == 6);
  }
}

TEST_F(DownloaderSettingsTest, EachWriterRoundTripsItsValueAndKeepsTheRestOfTheFile) {
  const std::string list =
      "[List]\r\n1=0\x84"
      "1\x84T\x84http://a.test/\x84"
      "3\x84\r\n";
  test::writeFileBytes(file_, "; notes stay\r\n" + list);

  DownloaderSettings written;
  // Loading comes before any save, as it gives the object its path.
  written.load(file_);
  written.browser = 0;
  written.digIn = 3;
  written.time = "9:15 am";
  written.lastUpdate = DownloaderSettings::formatDate({2024, 1, 5});
  written.positionX = 0;
  written.positionY = -1;
  written.hours[0] = true;
  written.hours[23] = true;
  written.days[1] = true;
  EXPECT_TRUE(written.saveBrowser());
  EXPECT_TRUE(written.saveDigIn());
  EXPECT_TRUE(written.saveTime());
  EXPECT_TRUE(written.saveLastUpdate());
  EXPECT_TRUE(written.savePosition());
  EXPECT_TRUE(written.saveSchedule());

  // A fresh object is used, so the values compared below can only come from the file.
  DownloaderSettings read;
  read.load(file_);
  EXPECT_EQ(read.browser, 0);
  EXPECT_EQ(read.digIn, 3);
  EXPECT_EQ(read.time, "9:15 am");
  EXPECT_EQ(read.lastUpdate, "Jan 5, 24");
  EXPECT_EQ(read.positionX, 0);
  EXPECT_EQ(read.positionY, -1);
  EXPECT_EQ(read.hours, written.hours);
  EXPECT_EQ(read.days, written.days);

  const std::string bytes = test::readFileBytes(file_);
  // Searching backwards from position 0 matches at the very start or not at all, so the original
  // text must still open the file unchanged.
  EXPECT_EQ(bytes.rfind("; notes stay\r\n" + list, 0), 0u) << bytes;
  // The stored forms: flags and positions as the settings always wrote numbers.
  EXPECT_NE(bytes.find("\r\nHour1=-1\r\n"), std::string::npos);
  // A number that is not negative keeps a blank where the minus sign would stand, giving "= 0"
  // beside "=-1". Browser is written without that blank.
  EXPECT_NE(bytes.find("\r\nHour2= 0\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\r\nDay2=-1\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\r\nPositionX= 0\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\r\nBrowser=0\r\n"), std::string::npos);
  // The first LF must directly follow the first CR.
  EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);

  // One writer changes its own key only.
  read.hours[0] = false;
  // The argument is the array index, so 0 rewrites Hour1.
  EXPECT_TRUE(read.saveHour(0));
  DownloaderSettings again;
  again.load(file_);
  EXPECT_FALSE(again.hours[0]);
  EXPECT_TRUE(again.hours[23]);
  EXPECT_EQ(again.time, "9:15 am");
}

TEST_F(DownloaderSettingsTest, FirstSaveWritesSectionsInOrderWithCrLf) {
  DownloaderSettings settings;
  settings.load(file_);
  // Of the options just Time is written, because a save adds its own key and not the defaults of
  // the others.
  ASSERT_TRUE(settings.saveTime());
  ASSERT_TRUE(settings.saveSchedule());
  std::string expected = "[Options]\r\nTime=8:00 am\r\n[Hours]\r\n";
  for (int i = 1; i <= 24; ++i) {
    expected += "Hour" + std::to_string(i) + "= 0\r\n";
  }
  expected += "[Days]\r\n";
  for (int i = 1; i <= 7; ++i) {
    expected += "Day" + std::to_string(i) + "= 0\r\n";
  }
  // Comparing the whole file also catches stray keys, blank lines or a wrong section order.
  EXPECT_EQ(test::readFileBytes(file_), expected);
}

TEST_F(DownloaderSettingsTest, DatesAreReadInBothFormsAndWrittenShort) {
  struct Case {
    const char* text;
    std::optional<CalendarDate> date;
  };

  // A year has two or four digits, the comma is required, nothing may follow the year, and the day
  // must exist in that month: Feb 29 passes for 2024 and fails for 2023.
  const Case cases[] = {
      {"JAN 1, 1996", CalendarDate{1996, 1, 1}},
      {"Jan 5, 24", CalendarDate{2024, 1, 5}},
      {"dec 31, 75", CalendarDate{2075, 12, 31}},  // the window ends 49 years ahead
      {"Dec 31, 76", CalendarDate{1976, 12, 31}},  // and begins 50 years back
      {"Feb 29, 2024", CalendarDate{2024, 2, 29}},
      {"  Oct  10,  05 ", CalendarDate{2005, 10, 10}},
      {"Feb 29, 23", std::nullopt},
      {"Jun 0, 24", std::nullopt},
      {"Foo 1, 24", std::nullopt},
      {"Jan 1 24", std::nullopt},
      {"Jan 1, 324", std::nullopt},
      {"Jan 1, 24x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The second argument is the year around which two-digit years are placed. Fixing it at 2026
    // gives the range 1976 to 2075, whatever the day the test runs.
    EXPECT_EQ(DownloaderSettings::parseDate(c.text, 2026), c.date);
  }
  EXPECT_EQ(DownloaderSettings::formatDate({2024, 1, 5}), "Jan 5, 24");
  EXPECT_EQ(DownloaderSettings::formatDate({2000, 12, 25}), "Dec 25, 00");
  // The short form drops the century, so a round trip works just for years inside the range: 31
  // comes back as 2031.
  const CalendarDate round{2031, 7, 4};
  EXPECT_EQ(DownloaderSettings::parseDate(DownloaderSettings::formatDate(round), 2026), round);
}

}  // namespace
}  // namespace corvia
