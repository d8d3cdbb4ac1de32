// nginx for one end-to-end test: writes the test's site, starts nginx on it and stops the
// test the right way where it cannot run (skipped where nginx or another tool it needs is
// missing, failed where CI requires them or nginx does not start).
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/DeliveryFixture.h"
#include "tests/support/NginxServer.h"

namespace corvia::test {

// A site's files: path below the site's root (with its leading '/') -> body.
using SiteFiles = std::map<std::string, std::string>;

// Writes `files` below `root`, making the directories they need.
inline void writeSite(const std::string& root, const SiteFiles& files) {
  for (const auto& [path, body] : files) {
    std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
    std::ofstream(root + path, std::ios::binary) << body;
  }
}

// Starts nginx serving `root` with its own files in `nginxDir` (made here). `installed`
// says whether whatever else the test needs is there too, `what` names it all in the
// message. Returns null where the test cannot go on, having skipped or failed it (fatally,
// so that its body does not run): the caller returns at once.
inline std::unique_ptr<NginxServer> startNginx(const std::string& root,
                                               const std::string& nginxDir,
                                               bool installed = true,
                                               const std::string& what = "nginx") {
  if (!NginxServer::available() || !installed) {
    if (NginxServer::required()) {
      [&] { FAIL() << what << " is not installed"; }();
    } else {
      [&] { GTEST_SKIP() << what << " is not installed"; }();
    }
    return nullptr;
  }
  std::filesystem::create_directories(nginxDir);
  auto nginx = std::make_unique<NginxServer>(root, nginxDir);
  if (!nginx->running()) {
    [&] { FAIL() << "nginx did not start: " << readFile(nginxDir + "/nginx-error.log"); }();
    return nullptr;
  }
  return nginx;
}

}  // namespace corvia::test
