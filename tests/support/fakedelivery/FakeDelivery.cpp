// A stand-in for the delivery program in tests of the front end: installed as
// <program dir>/delivery/delivery, it takes the instance lock of delivery's endpoint as delivery
// does. A second one hands its command line to the running one and ends once it was taken;
// the running one appends every command line it runs (its own first) as one line to
// "commands.log" beside it, appends "start <pid>" and "end <pid>" to "engines.log", answers
// the window requests of delivery's endpoint (the title from "title.txt" beside it, else
// "Velko Agent"; the modal dialog's title from "modal.txt", else none; show and raise
// requests appended to "requests.log") and quits on a line with the word "-x".
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "downloader/ChannelDeliveryLink.h"
#include "downloader/DownloaderPaths.h"
#include "platform/Channel.h"
#include "platform/DeliveryEndpoint.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"

namespace {

std::string directory;

void appendLine(const std::string& name, const std::string& line) {
  const std::string path = directory + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  const std::string bytes = line + "\n";
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

std::optional<std::string> readText(const std::string& name) {
  std::ifstream in(directory + "/" + name, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

bool hasQuitWord(const std::string& line) {
  size_t i = 0;
  while (i < line.size()) {
    const size_t end = std::min(line.find(' ', i), line.size());
    if (line.compare(i, end - i, "-x") == 0) {
      return true;
    }
    i = end + 1;
  }
  return false;
}

// Hands `line` to the running one; false when there is none any more.
bool handOver(const std::string& windowClass, const std::string& line) {
  platform::ChannelFrame request{platform::kDeliveryHandOverRequest, line};
  request.body.push_back('\0');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    platform::ChannelFrame answer;
    switch (platform::channelSend(windowClass, request, &answer, std::chrono::seconds(10))) {
      case platform::ChannelSendResult::kAnswered:
      case platform::ChannelSendResult::kTimedOut:
      case platform::ChannelSendResult::kFailed:
        return true;
      case platform::ChannelSendResult::kNoEndpoint:
      case platform::ChannelSendResult::kClosed:
        break;
    }
    std::unique_ptr<platform::ChannelEndpoint> probe;
    std::string error;
    if (platform::ChannelEndpoint::open(windowClass, probe, &error) !=
        platform::ChannelEndpoint::OpenResult::kTaken) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  directory = platform::programDirectory();
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (!line.empty()) {
      line += ' ';
    }
    line += argv[i];
  }
  corvia::DownloaderPaths paths;
  paths.programDir = directory.substr(0, directory.rfind('/'));
  const std::string windowClass = corvia::ChannelDeliveryLink::deliveryWindowClass(paths);

  std::unique_ptr<platform::ChannelEndpoint> endpoint;
  for (;;) {
    std::string error;
    const auto opened = platform::ChannelEndpoint::open(windowClass, endpoint, &error);
    if (opened == platform::ChannelEndpoint::OpenResult::kFailed) {
      return 1;
    }
    if (opened == platform::ChannelEndpoint::OpenResult::kOwned) {
      break;
    }
    if (line.empty() || handOver(windowClass, line)) {
      return 0;
    }
  }

  const std::string pid = std::to_string(::getpid());
  appendLine("engines.log", "start " + pid);
  platform::EventLoop& loop = platform::EventLoop::instance();
  auto run = [&loop](const std::string& commandLine) {
    appendLine("commands.log", commandLine);
    if (hasQuitWord(commandLine)) {
      loop.quit(0);
    }
  };
  endpoint->serve(
      [&run](const platform::ChannelFrame& request) -> std::optional<platform::ChannelFrame> {
        switch (request.kind) {
          case platform::kDeliveryHandOverRequest: {
            const std::string& body = request.body;
            run(body.substr(0, body.find('\0')));
            return platform::ChannelFrame{platform::kDeliveryHandOverAnswer, ""};
          }
          case platform::kDeliveryTitleRequest:
            return platform::ChannelFrame{platform::kDeliveryTitleAnswer,
                                          readText("title.txt").value_or("Velko Agent")};
          case platform::kDeliveryModalRequest:
            return platform::ChannelFrame{platform::kDeliveryModalAnswer,
                                          readText("modal.txt").value_or("")};
          case platform::kDeliveryShowRequest:
            appendLine("requests.log", "show " + request.body);
            return platform::ChannelFrame{platform::kDeliveryShowAnswer, ""};
          case platform::kDeliveryRaiseModalRequest:
            appendLine("requests.log", "raise");
            return platform::ChannelFrame{platform::kDeliveryRaiseModalAnswer, ""};
          default:
            return std::nullopt;
        }
      });
  run(line);
  const int code = loop.quitRequested() ? 0 : loop.run();
  endpoint.reset();
  appendLine("engines.log", "end " + pid);
  return code;
}
