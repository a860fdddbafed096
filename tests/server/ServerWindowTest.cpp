// veskserver's "-gui" window over a Logger of its own, drawn offscreen and
// driven with real mouse clicks.

#include "server/VeskDaemonGUI.h"

#include "VeskMessage/ClientManager.h"
#include "common/Screenshot.h"
#include "common/TestSupport.h"
#include "common/WatchedThread.h"
#include "common/WidgetApplication.h"
#include "platform/qt/InstanceGuard.h"
#include "server/Logger.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class ServerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureWidgetApplication();
        window = std::make_unique<VeskDaemonGUI>(logger);
        log = window->findChild<QListWidget *>(QStringLiteral("messageLog"));
        ASSERT_NE(log, nullptr);
    }

    void showWindow()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QStringList lines() const
    {
        QStringList texts;
        for (int i = 0; i < log->count(); ++i)
            texts << log->item(i)->text();
        return texts;
    }

    // Once the queued scroll has run.
    bool scrolledToBottom() const
    {
        const QScrollBar *bar = log->verticalScrollBar();
        return bar->maximum() > 0 && bar->value() == bar->maximum();
    }

    static QStringList numbered(const QString &prefix, int first, int last)
    {
        QStringList texts;
        for (int i = first; i <= last; ++i)
            texts << prefix.arg(i);
        return texts;
    }

    Logger logger;
    std::unique_ptr<VeskDaemonGUI> window;
    QListWidget *log = nullptr;
};

TEST_F(ServerWindowTest, FormHasTheWidgetsLayoutsAndTexts)
{
    EXPECT_EQ(window->objectName(), QStringLiteral("UVeskDaemonGUI"));
    EXPECT_EQ(window->size(), QSize(698, 266));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("veskserver"));

    auto *box = qobject_cast<QVBoxLayout *>(window->layout());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), QStringLiteral("vboxLayout"));
    EXPECT_EQ(box->spacing(), 6);
    EXPECT_EQ(box->contentsMargins(), QMargins(9, 9, 9, 9));
    ASSERT_EQ(box->count(), 3);
    auto *grid = qobject_cast<QGridLayout *>(box->itemAt(0)->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->objectName(), QStringLiteral("gridLayout"));
    EXPECT_EQ(grid->spacing(), 6);
    EXPECT_EQ(grid->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(box->itemAt(1)->widget(), log);
    auto *clear = window->findChild<QPushButton *>(QStringLiteral("clearButton"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(box->itemAt(2)->widget(), clear);
    EXPECT_EQ(clear->text(), QStringLiteral("Clear"));
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    struct Cell
    {
        int row;
        int column;
        const char *name;
        const char *text;
        Qt::Alignment alignment;
    };
    const Qt::Alignment captions = Qt::AlignRight | Qt::AlignVCenter;
    const Cell cells[] = {
        {0, 0, "UnRegisterLabel", "UnRegister", captions},
        {0, 1, "UnRegisterTarget", "---", Qt::AlignLeft | Qt::AlignVCenter},
        {1, 0, "RegisterLabel", "Register", captions},
        {1, 1, "RegisterTarget", "---", Qt::AlignLeft | Qt::AlignVCenter},
    };
    for (const Cell &cell : cells) {
        SCOPED_TRACE(cell.name);
        auto *label = window->findChild<QLabel *>(QString::fromLatin1(cell.name));
        ASSERT_NE(label, nullptr);
        ASSERT_NE(grid->itemAtPosition(cell.row, cell.column), nullptr);
        EXPECT_EQ(grid->itemAtPosition(cell.row, cell.column)->widget(), label);
        EXPECT_EQ(label->text(), QString::fromLatin1(cell.text));
        EXPECT_EQ(label->alignment(), cell.alignment);
    }
}

TEST_F(ServerWindowTest, KeepsTheLastFiftyLinesScrolledToTheEndAndClearStartsAnew)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    for (int i = 1; i <= 51; ++i)
        logger.log(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(lines(), numbered(QStringLiteral("line %1"), 2, 51));
    EXPECT_TRUE(testsupport::waitUntil([&] { return scrolledToBottom(); }, 5s))
        << "scroll bar at " << log->verticalScrollBar()->value() << " of "
        << log->verticalScrollBar()->maximum();

    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("clearButton")),
                      Qt::LeftButton);
    EXPECT_EQ(log->count(), 0);
    logger.log(QStringLiteral("after clear"));
    EXPECT_EQ(lines(), QStringList{QStringLiteral("after clear")});
}

TEST_F(ServerWindowTest, ShowsTheClientTablesLinesAsTheServerWiresThem)
{
    ClientManager clients;
    QObject::connect(&clients, &ClientManager::logEvent, &logger, &Logger::log);
    clients.addLocalClient(0x10);
    EXPECT_EQ(lines(), QStringList{QStringLiteral("Adding local client 0x10.")});
}

TEST_F(ServerWindowTest, LinesFromOtherThreadsAllArriveInOrderPerThread)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 12;
    std::atomic<int> finished{0};
    std::vector<std::unique_ptr<testsupport::WatchedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<testsupport::WatchedThread>(
            "Logger::log from another thread", 30s, [this, t, &finished] {
                for (int i = 0; i < kLines; ++i)
                    logger.log(QStringLiteral("thread %1 line %2").arg(t).arg(i));
                ++finished;
            }));
    }
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return finished == kThreads && log->count() == kThreads * kLines; }, 10s))
        << log->count() << " lines arrived";
    for (auto &thread : threads)
        thread->join();

    std::vector<int> next(kThreads, 0);
    for (const QString &line : lines()) {
        const QStringList words = line.split(QLatin1Char(' '));
        ASSERT_EQ(words.size(), 4) << line.toStdString();
        const int t = words[1].toInt();
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.toStdString();
        EXPECT_EQ(words[3].toInt(), next[t]++) << "out of order: " << line.toStdString();
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

TEST_F(ServerWindowTest, BurstLeavesTheLastFiftyLinesScrolledToTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    for (int i = 0; i < 4096; ++i)
        logger.log(QStringLiteral("Add client 0x%1 on 192.0.2.2.").arg(i + 0x1000, 0, 16));
    QStringList expected;
    for (int i = 4096 - 50; i < 4096; ++i)
        expected << QStringLiteral("Add client 0x%1 on 192.0.2.2.").arg(i + 0x1000, 0, 16);
    EXPECT_EQ(lines(), expected);
    EXPECT_TRUE(testsupport::waitUntil([&] { return scrolledToBottom(); }, 5s));
    EXPECT_EQ(log->currentRow(), -1) << "the scroll must not select a line";
}

TEST_F(ServerWindowTest, ClosingAsksForTheCloseRoutineOnceAndHides)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    QSignalSpy closing(window.get(), &VeskDaemonGUI::closeRequested);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ServerWindowTest, SecondInstanceBringsTheMinimisedWindowBack)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString id = QStringLiteral("Vesk window test");

    {
        InstanceGuard running(id);
        ASSERT_TRUE(running.initialize());
        QObject::connect(&running, &InstanceGuard::messageReceived, window.get(),
                         &VeskDaemonGUI::activate);
        window->showMinimized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(window->isMinimized());

        std::atomic<bool> done{false};
        std::atomic<bool> sent{false};
        testsupport::WatchedThread second("InstanceGuard::sendMessage from another thread", 30s,
                                          [&] {
                                              InstanceGuard later(id);
                                              sent = later.sendMessage(
                                                  QStringLiteral("Do I exist?"), 5000);
                                              done = true;
                                          });
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return done && !window->isMinimized() && window->isActiveWindow(); }, 10s))
            << "minimised " << window->isMinimized() << ", active " << window->isActiveWindow();
        second.join();
        EXPECT_TRUE(sent) << "the running instance did not take the message";
        EXPECT_TRUE(window->isVisible());
    }

    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

TEST_F(ServerWindowTest, ActivationKeepsAMaximisedWindowMaximised)
{
    window->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activate();
    EXPECT_EQ(window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized),
              Qt::WindowMaximized);
}

TEST_F(ServerWindowTest, ScreenshotShowsTheLog)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    logger.log(QStringLiteral("Adding local client 0x10."));
    logger.log(QStringLiteral("Add client 0x40 on 192.0.2.2."));
    logger.log(QStringLiteral("Removing client 0x40."));
    const QImage shot = testsupport::saveScreenshot(*window, QStringLiteral("veskserver"));
    ASSERT_FALSE(shot.isNull()) << "cannot save veskserver.png";
    EXPECT_EQ(shot.size(), QSize(698, 266));
    EXPECT_FALSE(testsupport::isOneColour(shot));
}

} // namespace
