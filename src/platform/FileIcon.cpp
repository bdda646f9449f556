#include "platform/FileIcon.h"

#include <QFile>
#include <QIconEngine>
#include <optional>

namespace platform {

namespace {

// Hands every request to QIcon(path), made at the first request that needs a picture.
class FileIconEngine : public QIconEngine
{
public:
    explicit FileIconEngine(const QString& path) : path(path) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // Asked early and often (is there an icon at all?): the file's presence answers it.
    bool isNull() override { return loaded ? loaded->isNull() : !QFile::exists(path); }
    QIconEngine* clone() const override { return new FileIconEngine(*this); }

private:
    QIcon& icon()
    {
        if (!loaded)
            loaded = QIcon(path);
        return *loaded;
    }

    QString path;
    std::optional<QIcon> loaded;
};

} // namespace

QIcon iconFromFile(const QString& path)
{
    return QIcon(new FileIconEngine(path));
}

} // namespace platform
