// SoundPlayer: how the front end plays its sounds. A play returns at once, a new one replaces
// the sound that is playing, and a file that is missing or cannot be played plays nothing
// (never a default sound). This machine has no sound library the front end may rely on, so
// the program's backend is silent; tests record what would have been played.
#pragma once

#include <memory>
#include <string>

namespace corvia {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;

  // Starts playing the sound file `file` (a path) and returns without waiting for it.
  virtual void play(const std::string& file) = 0;
};

// Plays nothing: for machines without a sound device.
class SilentSoundPlayer : public SoundPlayer {
 public:
  void play(const std::string& file) override;
};

// The program's player.
std::unique_ptr<SoundPlayer> createSoundPlayer();

}  // namespace corvia
