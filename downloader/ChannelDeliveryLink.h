// ChannelDeliveryLink: the DeliveryLink of the program, over delivery's endpoint of the
// per-user channel (platform/DeliveryEndpoint.h). The endpoint is named after delivery's main
// window class, which the front end reads from delivery's product configuration as delivery
// itself does.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "downloader/DeliveryLink.h"
#include "downloader/DownloaderPaths.h"

namespace corvia {

class ChannelDeliveryLink : public DeliveryLink {
 public:
  // How long one request waits for delivery's answer.
  static constexpr std::chrono::milliseconds kTimeout{1000};

  // Asks the delivery whose main window class is `windowClass`.
  explicit ChannelDeliveryLink(std::string windowClass);

  std::optional<std::string> title() override;
  std::string modalTitle() override;
  void raiseModal() override;
  void hideWindow() override;
  void showWindow() override;

  const std::string& windowClass() const { return windowClass_; }

  // delivery's main window class: `productclass` of its oem.cfg (the first pair of that
  // name, quotes removed), or when that is missing or empty "VelkoProxyCls" when an entry
  // "proxy" exists in delivery's program directory, else "VelkoCls".
  static std::string deliveryWindowClass(const DownloaderPaths& paths);

 private:
  // delivery's answer of kind `answerKind` to a request; nothing when it gave none.
  std::optional<std::string> ask(char requestKind, std::string body, char answerKind);

  std::string windowClass_;
};

}  // namespace corvia
