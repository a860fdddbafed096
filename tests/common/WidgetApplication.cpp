#include "common/WidgetApplication.h"

#include <QApplication>

namespace testsupport {

void ensureWidgetApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C");
    static int argc = 1;
    static char name[] = "vesk-widget-tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
}

} // namespace testsupport
