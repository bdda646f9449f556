#pragma once

#include <QColor>

class QWidget;

namespace platform {

inline const QColor clYellow{255, 255, 0};
// The desktop's button face: follows the current style's palette.
QColor clBtnFace();

// Fills a control's background with one colour, its own parts included (a check box's
// indicator takes it too). Through the palette: a style sheet would do the same at many
// times the cost, for the whole window, at start-up and at every repaint.
void fillControl(QWidget* control, const QColor& color);

// Paints a control's background in one colour while the program runs. The control then
// shows its caption in the desktop's font rather than its window's, as it always has.
void setControlColor(QWidget* control, const QColor& color);

} // namespace platform
