#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace testsupport {

// Grabs widget as it is drawn now and keeps it as
// <build tree>/artifacts/screenshots/<name>.png for a person to look at.
// Returns the image (null when it could not be saved).
QImage saveScreenshot(QWidget &widget, const QString &name);

// True when every pixel of image has the same colour (a blank grab).
bool isOneColour(const QImage &image);

} // namespace testsupport
