#include "foundation/XImageSize.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"

namespace corvia {
namespace {

using namespace std::string_literals;

// Each case is read by both readers from a fresh stream.
struct Case {
  const char* name;
  std::string bytes;
  bool gif;  // XGifSize's answer
  int32_t gifWidth, gifHeight;
  int32_t jpegWidth, jpegHeight;
};

const std::string kApp0 = "\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"s;
// A baseline frame header of height 50 and width 100.
const std::string kSof0 = "\xFF\xC0\x00\x11\x08\x00\x32\x00\x64\x03\x01\x22\x00"s;

TEST(XImageSizeTest, ReadsTheSizeOrStopsAtTheEnd) {
  const std::vector<Case> cases = {
      {"GIF87a", "GIF87a\x64\x00\x32\x00\xF7\x00\x00"s, true, 100, 50, -1, -1},
      {"GIF89a", "GIF89a\x80\x02\xE0\x01\x00\x00\x00rest"s, true, 640, 480, -1, -1},
      {"GIF, another version", "GIF88a\x64\x00\x32\x00\xF7\x00\x00"s, false, 0, 0, -1, -1},
      {"GIF cut in its header", "GIF89a\x64\x00\x32"s, false, 0, 0, -1, -1},
      {"GIF cut in its signature", "GIF8"s, false, 0, 0, -1, -1},
      {"JPEG", "\xFF\xD8"s + kApp0 + kSof0, false, 0, 0, 100, 50},
      {"JPEG, fill bytes and a 0 before the marker",
       "\xFF\xD8"s + kApp0 + "\xFF\x00\x17\xFF\xFF\xFF"s + kSof0.substr(1), false, 0, 0, 100, 50},
      {"JPEG, progressive frame skipped",
       "\xFF\xD8\xFF\xC2\x00\x11\x08\x01\x00\x02\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"s +
           kSof0,
       false, 0, 0, 100, 50},
      {"JPEG, 0xC1 and 0xC9 frames", "\xFF\xD8\xFF\xC9\x00\x0B\x08\x00\x10\x00\x20"s, false, 0, 0,
       32, 16},
      {"JPEG, width above 32767 reads negative",
       "\xFF\xD8\xFF\xC1\x00\x11\x08\x00\x10\x9C\x40\x03"s, false, 0, 0, -25536, 16},
      {"JPEG, a segment runs past the end", "\xFF\xD8\xFF\xE1\x7F\xFF\x00\x01\x02"s, false, 0, 0,
       -1, -1},
      {"JPEG, cut inside the frame header", "\xFF\xD8\xFF\xC0\x00\x11\x08\x00"s, false, 0, 0, -1,
       -1},
      {"JPEG, cut after a marker", "\xFF\xD8\xFF\xE0"s, false, 0, 0, -1, -1},
      {"JPEG, only fill bytes", "\xFF\xD8\xFF\xFF\xFF"s, false, 0, 0, -1, -1},
      {"another type", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, false, 0, 0, -1, -1},
      {"empty", "", false, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMemoryStream gifIn;
    gifIn.write(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    gifIn.seek(0);
    int32_t w = 0;
    int32_t h = 0;
    XGifSize gif;
    EXPECT_EQ(gif.getSize(gifIn, w, h), c.gif);
    EXPECT_EQ(w, c.gifWidth);
    EXPECT_EQ(h, c.gifHeight);

    XMemoryStream jpegIn;
    jpegIn.write(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    jpegIn.seek(0);
    XJpegSize jpeg;
    EXPECT_TRUE(jpeg.getSize(jpegIn, w, h));
    EXPECT_EQ(w, c.jpegWidth);
    EXPECT_EQ(h, c.jpegHeight);
    EXPECT_EQ(jpeg.width, c.jpegWidth);
    EXPECT_EQ(jpeg.height, c.jpegHeight);
  }
}

}  // namespace
}  // namespace corvia
