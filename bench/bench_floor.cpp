// The floor for the panel's start-up: the panel's own two forms, built from their .ui files
// with the same controls, and its eight lamp pictures, with no logic at all (no port, no
// handlers, no colours set by code); the main window shown, ending at its first paint.

#include "PeakMemory.h"
#include "ui_Unit1.h"
#include "ui_Unit3.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

namespace {

class Window : public QWidget
{
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        QTimer::singleShot(0, [] { reportPeakAndExit(); });
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Window main;
    Ui::TForm1 form1;
    form1.setupUi(&main);
    QWidget about;
    Ui::TForm3 form3;
    form3.setupUi(&about);
    // The lamps as the panel's first read shows them: the simulated port's data at rest, all dark.
    const QString dark = QDir::currentPath() + QStringLiteral("/Files/0.jpg");
    for (platform::PictureBox* lamp : {form1.Image1, form1.Image2, form1.Image3, form1.Image4, form1.Image5,
                                       form1.Image6, form1.Image7, form1.Image8})
        lamp->loadFromFile(dark);
    main.show();
    return QApplication::exec();
}
