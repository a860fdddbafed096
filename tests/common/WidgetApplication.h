#pragma once

class QWidget;

namespace testsupport {

// The QApplication for widget tests, made on first use and kept. It draws
// offscreen (no display needed, one look on every machine) and runs in the
// C locale, so texts such as dates read the same everywhere. Call it before
// anything reads the locale.
void ensureWidgetApplication();

} // namespace testsupport
