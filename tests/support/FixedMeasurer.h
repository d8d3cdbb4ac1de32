// Text metrics that do not depend on a font: every character is 6 pixels wide, lines 13
// high with 1 of leading, 96 dots per inch. RecordingPainter draws nothing and keeps every
// call as one line of text, so that tests compare what was drawn and where.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Window.h"

namespace corvia::test {

template <typename Base>
class FixedMetrics : public Base {
 public:
  int textWidth(std::string_view text) const override { return 6 * static_cast<int>(text.size()); }

  int textHeight() const override { return 13; }

  int averageCharWidth() const override { return 5; }

  int externalLeading() const override { return 1; }

  int logicalDpiX() const override { return 96; }

  int logicalDpiY() const override { return 96; }
};

using FixedMeasurer = FixedMetrics<platform::TextMeasurer>;

class RecordingPainter : public FixedMetrics<platform::Painter> {
 public:
  void drawText(int x, int y, std::string_view text) override {
    calls.push_back("text " + at(x, y) + " " + std::string(text));
  }

  void drawTextInRect(const platform::Rect& r, std::string_view text, uint32_t format) override {
    calls.push_back("box " + rect(r) + " " + std::to_string(format) + " " + std::string(text));
  }

  void fillRect(const platform::Rect& r, platform::ColorRole) override {
    calls.push_back("fill " + rect(r));
  }

  void drawEtchedEdge(const platform::Rect& r) override { calls.push_back("edge " + rect(r)); }

  void drawRectangle(const platform::Rect& r) override { calls.push_back("rect " + rect(r)); }

  void drawLine(int x1, int y1, int x2, int y2) override {
    calls.push_back("line " + at(x1, y1) + " " + at(x2, y2));
  }

  std::vector<std::string> calls;

 private:
  static std::string at(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

  static std::string rect(const platform::Rect& r) {
    return at(r.left, r.top) + "-" + at(r.right, r.bottom);
  }
};

}  // namespace corvia::test
