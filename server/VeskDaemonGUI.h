#pragma once

#include <QWidget>

#include <memory>

class Logger;

namespace Ui {
class UVeskDaemonGUI;
}

// veskserver's window with "-gui": the latest lines of the text log and a
// button to clear them. It stands beside the router, which stays in
// VeskServer; closing the window asks main for the same close routine a stop
// signal runs.
class VeskDaemonGUI : public QWidget
{
    Q_OBJECT
public:
    // The lines that stay in the list; older ones drop off the top.
    static constexpr int kMaxLines = 50;

    // Shows every line logger logs from now on; not shown until show().
    explicit VeskDaemonGUI(Logger &logger, QWidget *parent = nullptr);
    ~VeskDaemonGUI() override;

public slots:
    // Appends text as the last line, dropping the first above kMaxLines.
    // On the window's thread only (lines from other threads arrive queued).
    void addLog(const QString &text);

    // Brings the window back for a user who started the server again: out
    // of the minimised state (a maximised window stays maximised), raised and
    // active.
    void activate();

signals:
    // The user closed the window: the server should run its close routine.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void scrollToLastLine();

    std::unique_ptr<Ui::UVeskDaemonGUI> m_ui;

    // One frame of link information can log thousands of lines at once on
    // the routing thread; scrolling after each would stall routing for
    // seconds, so the list scrolls once per pass of the event loop.
    bool m_scrollPending = false;
};
