#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into one Qt signal on the thread that
// calls start(), so that a request to stop runs the server's close routine
// on the main thread, in order, instead of killing it mid-frame.
//
// The handlers are installed by the constructor: make the bridge before any
// thread exists, so every later thread inherits a process where the signals
// are already caught. One bridge per process.
class SignalBridge : public QObject
{
    Q_OBJECT
public:
    explicit SignalBridge(QObject *parent = nullptr);
    // Puts the previous handlers back.
    ~SignalBridge() override;

    bool isInstalled() const { return m_installed; }

    // Starts delivering; needs the calling thread's event loop (for the main
    // thread: after the application object exists). A signal caught before
    // is delivered then.
    void start();

    // Signals caught and read so far, including those that emit nothing.
    int receivedCount() const { return m_received; }

signals:
    // Emitted once, for the first signal caught; later ones are ignored.
    void closeRequested(int signalNumber);

private:
    void readPending();

    bool m_installed = false;
    bool m_emitted = false;
    int m_received = 0;
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previous[3] = {};
};
