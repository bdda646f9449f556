#pragma once

#include <QIcon>
#include <QString>

namespace platform {

// An icon read from its file only when something first asks for a picture of it. Many
// desktops never do for a window icon (Wayland takes it from the desktop entry), and
// decoding a large icon costs more than any other step of start-up. Shows exactly what
// QIcon(path) shows.
QIcon iconFromFile(const QString& path);

} // namespace platform
