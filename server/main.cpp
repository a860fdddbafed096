#include "common/SettingsStore.h"
#include "common/debug/DebugFlag.h"
#include "platform/qt/InstanceGuard.h"
#include "platform/qt/SignalBridge.h"
#include "server/CommandLine.h"
#include "server/Logger.h"
#include "server/VersionInfo.h"
#include "server/VeskDaemonGUI.h"
#include "server/VeskServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

const char *const kInstanceId = "Corvane Vesk Server";
const char *const kAnotherInstance =
    "\n Another instance of proxy is running on the same machine !!!QUITTING !!! \n";
constexpr int kInstanceQueryMs = 5000;

void print(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
}

// Without any of these a graphical application aborts in its constructor,
// and nothing on the command line may stop the start.
bool displayConfigured()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Scripts and the tests read the console texts while the server runs.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    const QByteArray version = VersionInfo::instance().toString().toLatin1();
    const CommandLine options = CommandLine::parse(argc, argv, version);
    print(options.output);
    vesk::setDebugEnabled(options.debug);
    if (options.slpConfigPath)
        qputenv("OpenSLPConfig", *options.slpConfigPath);
    if (options.endNow)
        return 0;

    // Before the application object: with a display it starts threads of its
    // own, and every thread must see the handlers already in place.
    SignalBridge stopSignals;

    bool gui = options.gui;
    if (gui && !displayConfigured()) {
        qWarning().noquote() << QStringLiteral("VESK: -gui needs a display; running without");
        gui = false;
    }
    std::unique_ptr<QCoreApplication> app;
    if (gui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    InstanceGuard guard(QString::fromLatin1(kInstanceId));
    if (guard.sendMessage(QStringLiteral("Do I exist?"), kInstanceQueryMs)) {
        print(kAnotherInstance);
        return 0;
    }
    guard.initialize();

    vesk::settingsstore::applyApplicationNames();

    {
        VeskServer server(options.mode, options.slpRegistration);
        QObject::connect(&stopSignals, &SignalBridge::closeRequested, &server, &VeskServer::close);
        // Declared after the server, so it goes first, and before the
        // application object: no widget may outlive it.
        std::unique_ptr<VeskDaemonGUI> window;
        if (gui) {
            window = std::make_unique<VeskDaemonGUI>(Logger::instance());
            // Closing the window is a stop request like SIGTERM: only the
            // close routine ends the event loop, once.
            QApplication::setQuitOnLastWindowClosed(false);
            QObject::connect(window.get(), &VeskDaemonGUI::closeRequested, &server,
                             &VeskServer::close);
            QObject::connect(&guard, &InstanceGuard::messageReceived, window.get(),
                             &VeskDaemonGUI::activate);
            window->show();
        }
        stopSignals.start();
        app->exec();
    }
    // Every thread the server started must be joined by now; the end-to-end
    // tests ask for the count to show it.
    if (qEnvironmentVariableIsSet("VESK_REPORT_THREADS")) {
        // A QThread's wait() returns before the thread has run its
        // thread-local destructors, so a thread just joined can still be
        // listed for a moment: give such threads a bounded while to go.
        const auto countThreads = [] {
            return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        int threads = countThreads();
        for (int tries = 0; threads > 1 && tries < 200; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            threads = countThreads();
        }
        std::fprintf(stderr, "threads at exit: %d\n", threads);
    }
    return 0;
}
