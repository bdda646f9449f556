#include "platform/Colors.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace platform {

QColor clBtnFace()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Button);
}

void fillControl(QWidget* control, const QColor& color)
{
    QPalette palette = control->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base})
        palette.setColor(role, color);
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}

void setControlColor(QWidget* control, const QColor& color)
{
    fillControl(control, color);
    control->setFont(QApplication::font());
}

} // namespace platform
