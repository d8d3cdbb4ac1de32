/*
 * Each question or command for delivery becomes one framed request on the per-user channel,
 * addressed by the window class fixed at construction. All of them pass through ask(), which turns
 * a failed send, a timeout and a reply of the wrong kind into the same empty result.
 * deliveryWindowClass() works that class out beforehand from delivery's files.
 */
#include "downloader/ChannelDeliveryLink.h"

#include <fstream>
#include <iterator>

#include "classlib/RWCString.h"
#include "foundation/XAttrList.h"
#include "platform/Channel.h"
#include "platform/DeliveryEndpoint.h"
#include "platform/File.h"
#include "platform/Window.h"

namespace corvia {

ChannelDeliveryLink::ChannelDeliveryLink(std::string windowClass)
    : windowClass_(std::move(windowClass)) {}

std::optional<std::string> ChannelDeliveryLink::ask(char requestKind,
                                                    std::string body,
                                                    char answerKind) {
  platform::ChannelFrame answer;
  // The kind is checked as well as the send result, so a reply meant for another request is never
  // read as this one's text.
  if (platform::channelSend(windowClass_, platform::ChannelFrame{requestKind, std::move(body)},
                            &answer, kTimeout) != platform::ChannelSendResult::kAnswered ||
      answer.kind != answerKind) {
    return std::nullopt;
  }
  return std::move(answer.body);
}

std::optional<std::string> ChannelDeliveryLink::title() {
  return ask(platform::kDeliveryTitleRequest, "", platform::kDeliveryTitleAnswer);
}

std::string ChannelDeliveryLink::modalTitle() {
  // No open dialog and no answer both come back as "", so a caller cannot tell them apart here.
  return ask(platform::kDeliveryModalRequest, "", platform::kDeliveryModalAnswer).value_or("");
}

// The answer is dropped but still waited for, so this can hold the caller for up to kTimeout.
void ChannelDeliveryLink::raiseModal() {
  (void)ask(platform::kDeliveryRaiseModalRequest, "", platform::kDeliveryRaiseModalAnswer);
}

// Hiding and showing share one request kind; the body carries the show command as decimal text.
void ChannelDeliveryLink::hideWindow() {
  (void)ask(platform::kDeliveryShowRequest, std::to_string(platform::kSwHide),
            platform::kDeliveryShowAnswer);
}

void ChannelDeliveryLink::showWindow() {
  (void)ask(platform::kDeliveryShowRequest, std::to_string(platform::kSwShow),
            platform::kDeliveryShowAnswer);
}

std::string ChannelDeliveryLink::deliveryWindowClass(const DownloaderPaths& paths) {
  // A file that cannot be opened leaves the text empty, and the fallback at the end decides.
  std::ifstream in(paths.oemConfig(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const XAttrList list(RWCString(std::move(text)), " \r\n\t");
  RWCString value;
  if (list.findValue("productclass", value) && value.length() > 0) {
    return value.str();
  }
  return platform::pathExists(paths.deliveryDir() + "/proxy") ? "VelkoProxyCls" : "VelkoCls";
}

}  // namespace corvia
