// The window icon read on first use shows what an icon read at once shows, for every
// kind of file the program could be given.

#include "platform/FileIcon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

class FileIcon : public QObject
{
    Q_OBJECT
private slots:
    void showsWhatTheFileHolds_data();
    void showsWhatTheFileHolds();

private:
    QTemporaryDir dir;
};

namespace {

// Corners of different colours and a transparent middle, so that a flipped, shifted or
// wrongly scaled picture differs.
QImage pattern(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int half = side / 2, quarter = side / 4;
    painter.fillRect(0, 0, quarter, quarter, Qt::red);
    painter.fillRect(side - quarter, 0, quarter, quarter, Qt::green);
    painter.fillRect(0, side - quarter, quarter, quarter, Qt::blue);
    painter.fillRect(half - 2, half - 2, 4, 4, QColor(255, 255, 0, 128));
    return image;
}

QImage shown(const QIcon& icon, int side)
{
    return icon.pixmap(QSize(side, side)).toImage();
}

} // namespace

void FileIcon::showsWhatTheFileHolds_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isPicture");
    const QString large = dir.filePath(QStringLiteral("large.png"));
    const QString small = dir.filePath(QStringLiteral("small.png"));
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    QVERIFY(pattern(256).save(large));
    QVERIFY(pattern(20).save(small));
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a picture") > 0);
    QTest::newRow("large picture, shown smaller") << large << true;
    QTest::newRow("picture smaller than asked") << small << true;
    QTest::newRow("lamp picture (JPEG)") << QStringLiteral(VOLTARIX_SOURCE_FILES "/1.jpg") << true;
    QTest::newRow("missing file") << dir.filePath(QStringLiteral("none.png")) << false;
    QTest::newRow("text under a picture's name") << text << false;
}

void FileIcon::showsWhatTheFileHolds()
{
    QFETCH(QString, path);
    QFETCH(bool, isPicture);
    const QIcon lazy = platform::iconFromFile(path);
    const QIcon eager(path);
    QCOMPARE(shown(lazy, 48).isNull(), !isPicture);
    for (int side : {16, 48, 256})
        QCOMPARE(shown(lazy, side), shown(eager, side));
    QCOMPARE(lazy.availableSizes(), eager.availableSizes());
    QCOMPARE(lazy.actualSize(QSize(32, 32)), eager.actualSize(QSize(32, 32)));
    // A copy, as a window keeps one, shows the same.
    const QIcon copy = lazy;
    QCOMPARE(shown(copy, 32), shown(eager, 32));
}

QTEST_MAIN(FileIcon)
#include "tst_fileicon.moc"
