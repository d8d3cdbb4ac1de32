/*
 * Lets processes find each other's windows through request and answer frames on a channel endpoint
 * named after the window class. The announcing side owns the endpoint and answers from its
 * handler; the asking side sends one request and checks the kind of the answer. A timeout, a
 * failed send and an unexpected answer all count as no window.
 */
#include "platform/WindowLookup.h"

#include <utility>

#include "platform/Ascii.h"
#include "platform/EventLoop.h"

namespace platform {

std::string windowEndpointName(std::string_view className) {
  std::string name = "window.";
  for (char c : className) {
    name += asciiToLower(c);
  }
  return name;
}

std::optional<std::string> findWindowTitle(std::string_view className) {
  ChannelFrame answer;
  if (channelSend(windowEndpointName(className), ChannelFrame{kWindowTitleRequest, ""}, &answer,
                  kWindowLookupTimeout) != ChannelSendResult::kAnswered ||
      answer.kind != kWindowTitleAnswer) {
    return std::nullopt;
  }
  return answer.body;
}

bool findWindow(std::string_view className, std::optional<std::string_view> title) {
  std::optional<std::string> found = findWindowTitle(className);
  // Without a title, existence is enough; an empty title given is still compared.
  return found && (!title || *found == *title);
}

bool postQuitToWindow(std::string_view className) {
  ChannelFrame answer;
  return channelSend(windowEndpointName(className), ChannelFrame{kWindowQuitRequest, ""}, &answer,
                     kWindowLookupTimeout) == ChannelSendResult::kAnswered &&
         answer.kind == kWindowQuitAnswer;
}

std::unique_ptr<ChannelEndpoint> announceWindow(std::string_view className,
                                                std::string title,
                                                std::function<void()> onQuit) {
  std::unique_ptr<ChannelEndpoint> endpoint;
  std::string error;
  // Owning the name is what limits a class to one announcer.
  if (ChannelEndpoint::open(windowEndpointName(className), endpoint, &error) !=
      ChannelEndpoint::OpenResult::kOwned) {
    return nullptr;
  }
  // The handler keeps its own title, so look-ups see the one given here even if the window's title
  // changes later.
  endpoint->serve([title = std::move(title), onQuit = std::move(onQuit)](
                      const ChannelFrame& request) -> std::optional<ChannelFrame> {
    if (request.kind == kWindowTitleRequest) {
      return ChannelFrame{kWindowTitleAnswer, title};
    }
    if (request.kind == kWindowQuitRequest) {
      // Runs before the answer is returned, so a slow onQuit delays the asker's result.
      if (onQuit) {
        onQuit();
      }
      return ChannelFrame{kWindowQuitAnswer, ""};
    }
    return std::nullopt;
  });
  return endpoint;
}

}  // namespace platform
