// A DeliveryLink with scripted answers: each title() takes the next of `titles` (the last
// one stays; an empty list or nullopt means no delivery runs), each modalTitle() the next of
// `modalTitles` likewise; the window and raise requests are counted.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "downloader/DeliveryLink.h"

namespace corvia::test {

class FakeDeliveryLink : public DeliveryLink {
 public:
  std::optional<std::string> title() override {
    ++titleRequests;
    return next(titles, std::optional<std::string>());
  }

  std::string modalTitle() override {
    ++modalRequests;
    return next(modalTitles, std::string());
  }

  void raiseModal() override { ++raised; }

  void hideWindow() override { ++hidden; }

  void showWindow() override { ++shown; }

  std::deque<std::optional<std::string>> titles;
  std::deque<std::string> modalTitles;
  int titleRequests = 0;
  int modalRequests = 0;
  int raised = 0;
  int hidden = 0;
  int shown = 0;

 private:
  template <typename T, typename Q>
  static T next(Q& queue, T none) {
    if (queue.empty()) {
      return none;
    }
    T value = queue.front();
    if (queue.size() > 1) {
      queue.pop_front();
    }
    return value;
  }
};

}  // namespace corvia::test
