// DeliveryLink: what the front end asks the running delivery over the per-user channel
// (delivery's endpoint, named after its main window class): its main window's title, showing
// or hiding that window, and the title of a modal dialog it has open (the browser chooser),
// which it can raise. Every request waits only briefly; a delivery that does not answer
// counts as not running.
#pragma once

#include <optional>
#include <string>

namespace corvia {

class DeliveryLink {
 public:
  virtual ~DeliveryLink() = default;

  // The title of delivery's main window; nothing when no delivery runs.
  virtual std::optional<std::string> title() = 0;

  // The title of the modal dialog delivery has open; empty when none is open or no
  // delivery runs.
  virtual std::string modalTitle() = 0;

  // Brings delivery's open modal dialog to the front (best effort).
  virtual void raiseModal() = 0;

  // Hides / shows delivery's main window.
  virtual void hideWindow() = 0;
  virtual void showWindow() = 0;
};

}  // namespace corvia
