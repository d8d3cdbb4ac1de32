/*
 * Builds the menu once and ties each item to a call on `choice`, which the handlers hold by
 * reference.
 */
#include "downloader/Res.h"

#include <QAction>
#include <QMenu>
#include <QPoint>

#include "downloader/BrowserChoice.h"

namespace corvia {

Res::Res(BrowserChoice& choice) : menu_(std::make_unique<QMenu>(kMenuTitle)) {
  QObject::connect(menu_->addAction(kExplorerItem), &QAction::triggered,
                   [&choice] { choice.choose(BrowserChoice::Browser::kExplorer); });
  QObject::connect(menu_->addAction(kNavigatorItem), &QAction::triggered,
                   [&choice] { choice.choose(BrowserChoice::Browser::kNavigator); });
}

// Defined here because deleting the menu needs the complete QMenu, which the header only declares.
Res::~Res() = default;

void Res::popup(const QPoint& globalPos) {
  menu_->exec(globalPos);
}

}  // namespace corvia
