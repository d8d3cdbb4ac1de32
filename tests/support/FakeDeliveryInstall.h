// A temporary front-end program directory whose "delivery/delivery" is the fake delivery
// program (tests/support/fakedelivery), with delivery's oem.cfg naming its window class, and
// the per-user places (PerUserPlaces) pointed into the same temporary directory. The fake's
// records are read back as lines.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/DownloaderPaths.h"
#include "tests/support/FileBytes.h"
#include "tests/support/PerUserPlaces.h"
#include "tests/support/TempDir.h"

namespace corvia::test {

class FakeDeliveryInstall {
 public:
  static constexpr const char* kWindowClass = "FakeDeliveryCls";

  // Installs the program at `fakeProgram`.
  explicit FakeDeliveryInstall(const std::string& fakeProgram) {
    paths.programDir = dir_.path() + "/program";
    std::filesystem::create_directories(paths.templateDir());
    std::filesystem::create_directories(paths.userDir());
    std::filesystem::copy_file(fakeProgram, paths.deliveryProgram());
    std::filesystem::permissions(paths.deliveryProgram(), std::filesystem::perms::owner_all);
    writeFileBytes(paths.oemConfig(),
                   std::string("[CorviaDownloader]\r\nproductclass=") + kWindowClass + "\r\n");
  }

  FakeDeliveryInstall(const FakeDeliveryInstall&) = delete;
  FakeDeliveryInstall& operator=(const FakeDeliveryInstall&) = delete;

  // The lines of one of the fake's records ("commands.log", "engines.log", "requests.log").
  std::vector<std::string> lines(const std::string& record) const {
    std::istringstream in(readFileBytes(paths.deliveryDir() + "/" + record));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
      result.push_back(line);
    }
    return result;
  }

  // What the fake answers next as its title / its modal dialog's title.
  void setTitle(const std::string& title) const {
    writeFileBytes(paths.deliveryDir() + "/title.txt", title);
  }

  void setModal(const std::string& title) const {
    writeFileBytes(paths.deliveryDir() + "/modal.txt", title);
  }

  // True when every engine that started has ended.
  bool noEngineRuns() const {
    int running = 0;
    for (const std::string& line : lines("engines.log")) {
      running += line.rfind("start ", 0) == 0 ? 1 : -1;
    }
    return running == 0;
  }

  const std::string& root() const { return dir_.path(); }

  DownloaderPaths paths;

 private:
  TempDir dir_;
  PerUserPlaces places_{dir_.path()};
};

}  // namespace corvia::test
