#include "common/Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace testsupport {

QImage saveScreenshot(QWidget &widget, const QString &name)
{
    const QString dir = QStringLiteral(VESK_BUILD_TREE "/artifacts/screenshots");
    if (!QDir().mkpath(dir))
        return {};
    const QImage image = widget.grab().toImage();
    if (!image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG"))
        return {};
    return image;
}

bool isOneColour(const QImage &image)
{
    if (image.isNull())
        return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

} // namespace testsupport
