// A Ui for tests whose boxes never block: windows come from another Ui (the offscreen Qt
// one), message boxes and the About box are recorded and answered with OK, documents are
// "opened" by recording their path, and the work area is a fixed rectangle.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Window.h"

namespace corvia::test {

class RecordingUi : public platform::Ui {
 public:
  explicit RecordingUi(platform::Ui& inner) : inner_(inner) {}

  std::unique_ptr<platform::Window> createWindow(const platform::WindowSpec& spec,
                                                 platform::WindowProc proc) override {
    return inner_.createWindow(spec, std::move(proc));
  }

  int messageBox(platform::Window*,
                 const std::string& text,
                 const std::string& caption,
                 uint32_t style) override {
    boxes.push_back({text, caption, style});
    return platform::kIdOk;
  }

  int aboutBox(platform::Window*, const platform::AboutInfo& info) override {
    abouts.push_back(info);
    return platform::kIdOk;
  }

  void showStartupPicture(const std::string&) override {}

  void closeStartupPicture() override {}

  platform::Rect workArea() const override { return work; }

  bool openDocument(const std::string& path) override {
    opened.push_back(path);
    return true;
  }

  int run() override { return inner_.run(); }

  struct Box {
    std::string text;
    std::string caption;
    uint32_t style;
  };

  std::vector<Box> boxes;
  std::vector<platform::AboutInfo> abouts;
  std::vector<std::string> opened;
  platform::Rect work{0, 0, 1024, 740};

 private:
  platform::Ui& inner_;
};

}  // namespace corvia::test
