// Top-level windows as the other processes of this user find them, in place of looking a
// window up by its class and title and posting it WM_QUIT. A process shows that it has a
// window of a class by serving the endpoint "window.<class in lower case>" of the per-user
// channel (Channel.h): the endpoint answers kWindowTitleRequest with the window's title and
// kWindowQuitRequest by ending the program's loop. Class names are thus compared without
// regard to ASCII case, titles exactly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Channel.h"

namespace platform {

// Frame kinds of a window endpoint.
constexpr char kWindowTitleRequest = 'T';  // empty body
constexpr char kWindowTitleAnswer = 't';   // body: the title
constexpr char kWindowQuitRequest = 'Q';   // empty body
constexpr char kWindowQuitAnswer = 'q';    // empty body, sent before the program ends

// How long a look-up waits for a window's answer.
constexpr std::chrono::milliseconds kWindowLookupTimeout{2000};

// The endpoint name of windows of `className`.
std::string windowEndpointName(std::string_view className);

// The title of the window of `className`; nothing when no process has one.
std::optional<std::string> findWindowTitle(std::string_view className);

// True when a window of `className` exists and, when `title` is given, has exactly that title.
bool findWindow(std::string_view className, std::optional<std::string_view> title);

// Asks the window of `className` to end its program; true when it took the request.
bool postQuitToWindow(std::string_view className);

// Serves a window of `className` titled `title` on EventLoop::instance() for the life of the
// result; `onQuit` runs when a quit request arrived (after its answer is queued). Nothing when
// another process already has a window of that class or the channel cannot be opened.
std::unique_ptr<ChannelEndpoint> announceWindow(std::string_view className,
                                                std::string title,
                                                std::function<void()> onQuit);

}  // namespace platform
