#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cctype>

namespace testsupport {

QByteArray hex(const char *text)
{
    QByteArray digits;
    for (const char *p = text; *p; ++p) {
        if (std::isxdigit(static_cast<unsigned char>(*p)))
            digits.append(*p);
    }
    return QByteArray::fromHex(digits);
}

std::string toHex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toStdString();
}

bool waitUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() >= timeout.count())
            return cond();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void ensureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "vesk-tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
}

} // namespace testsupport
