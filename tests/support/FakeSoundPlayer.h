// A SoundPlayer that records the files it was asked to play.
#pragma once

#include <string>
#include <vector>

#include "downloader/SoundPlayer.h"

namespace corvia::test {

class FakeSoundPlayer : public SoundPlayer {
 public:
  void play(const std::string& file) override { played.push_back(file); }

  std::vector<std::string> played;
};

}  // namespace corvia::test
