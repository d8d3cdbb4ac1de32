// Test helpers for windows on Qt's offscreen platform: the process's one Ui, pictures of a
// window for pixel checks, and PNG files of them for a person to look at.
#pragma once

#include <string>

#include <QImage>

#include "platform/Window.h"

namespace corvia::test {

// The process's one Qt Ui, built on first use on the offscreen platform, with a German
// numeric locale in the environment so that tests see whether it was put back to "C".
platform::Ui& sharedQtUi();

// What the client area of `window` shows now (it is painted for the picture).
QImage clientImage(platform::Window& window);

// Saves `window` as <dir>/<name>.png when CORVIA_SNAPSHOT_DIR names a directory; returns
// the path written, or an empty string.
std::string saveSnapshotIfAsked(platform::Window& window, const std::string& name);

// Whether the pixel is darker than mid-grey (drawn in the window text colour).
bool isDark(const QImage& image, int x, int y);

}  // namespace corvia::test
