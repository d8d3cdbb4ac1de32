// Feeds arbitrary bytes to the channel's frame reader, split in two at a place chosen by
// the first byte, and checks that a frame it accepts is bounded and re-encodes to a prefix
// of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);
  platform::ChannelFrameReader reader;
  auto result = reader.feed(input.data(), cut);
  if (result == platform::ChannelFrameReader::Result::kNeedMore) {
    result = reader.feed(input.data() + cut, input.size() - cut);
  }
  if (result == platform::ChannelFrameReader::Result::kFrame) {
    const platform::ChannelFrame& frame = reader.frame();
    if (frame.body.size() > platform::kChannelMaxBody ||
        input.compare(0, platform::kChannelHeaderSize + frame.body.size(),
                      platform::encodeChannelFrame(frame)) != 0) {
      std::abort();
    }
  }
  return 0;
}
