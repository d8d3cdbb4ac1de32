/*
 * Supplies a player that ignores its file, and the factory returning it.
 */
#include "downloader/SoundPlayer.h"

namespace corvia {

void SilentSoundPlayer::play(const std::string& /*file*/) {}

std::unique_ptr<SoundPlayer> createSoundPlayer() {
  return std::make_unique<SilentSoundPlayer>();
}

}  // namespace corvia
