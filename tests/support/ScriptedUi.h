// A Ui for tests whose boxes and dialogs never block: message boxes, file dialogs and the
// About box are recorded and answered from scripts (message boxes with OK once the script is
// used up, file dialogs with "cancel"), documents are "opened" by recording their path, and the
// work area is a fixed rectangle. It has no windows of its own (createWindow gives null and run
// runs the event core); window tests take RecordingUi, which adds the toolkit's windows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Window.h"

namespace corvia::test {

class ScriptedUi : public platform::Ui {
 public:
  std::unique_ptr<platform::Window> createWindow(const platform::WindowDescription&,
                                                 platform::WindowProc) override {
    return nullptr;
  }

  int messageBox(platform::Window*,
                 const std::string& text,
                 const std::string& caption,
                 uint32_t style) override {
    boxes.push_back({text, caption, style});
    if (onBox) {
      onBox();
    }
    if (boxAnswers.empty()) {
      return platform::kIdOk;
    }
    int answer = boxAnswers.front();
    boxAnswers.erase(boxAnswers.begin());
    return answer;
  }

  std::optional<std::string> chooseFile(platform::Window*,
                                        const platform::FileChooser& chooser) override {
    choosers.push_back(chooser);
    if (fileAnswers.empty()) {
      return std::nullopt;
    }
    std::optional<std::string> answer = fileAnswers.front();
    fileAnswers.erase(fileAnswers.begin());
    return answer;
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

  int run() override { return platform::EventLoop::instance().run(); }

  struct Box {
    std::string text;
    std::string caption;
    uint32_t style;
  };

  std::vector<Box> boxes;
  std::vector<int> boxAnswers;  // answers of the next boxes, in order
  std::function<void()> onBox;  // runs while a box is "open"
  std::vector<platform::FileChooser> choosers;
  std::vector<std::optional<std::string>> fileAnswers;  // answers of the next file dialogs
  std::vector<platform::AboutInfo> abouts;
  std::vector<std::string> opened;
  platform::Rect work{0, 0, 1024, 740};
};

}  // namespace corvia::test
