#include "platform/qt/InstanceGuard.h"

#include "common/TestSupport.h"
#include "common/WatchedThread.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class InstanceGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        ASSERT_TRUE(m_runtime.isValid());
        m_previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        m_hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    }

    void TearDown() override
    {
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_previousRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    QString runtimePath() const { return m_runtime.path(); }

    // Sends from another thread, as a second process would, while this
    // thread's event loop lets the running instance answer.
    static std::optional<bool> sendFromOtherThread(const QString &id, const QString &message,
                                                   int timeoutMs)
    {
        std::atomic<bool> done{false};
        bool sent = false;
        // sendMessage gives up after timeoutMs (5 s at most here); the limit
        // leaves it that on top of the wait below.
        testsupport::WatchedThread sender("InstanceGuard::sendMessage from another thread", 30s,
                                          [&] {
                                              InstanceGuard later(id);
                                              sent = later.sendMessage(message, timeoutMs);
                                              done = true;
                                          });
        if (!testsupport::waitUntil([&] { return done.load(); }, 10s))
            return std::nullopt;
        sender.join();
        return sent;
    }

private:
    QTemporaryDir m_runtime;
    QByteArray m_previousRuntime;
    bool m_hadRuntime = false;
};

TEST_F(InstanceGuardTest, FirstInstanceTakesTheLockInTheRuntimeDirectory)
{
    InstanceGuard guard(QStringLiteral("Corvane Vesk Server"));

    EXPECT_FALSE(guard.isRunning());
    EXPECT_TRUE(guard.isPrimary());
    const QString base = QStringLiteral("/Corvane_Vesk_Server-%1").arg(::getuid());
    EXPECT_EQ(guard.lockFilePath(), runtimePath() + base + QStringLiteral(".lock"));
    EXPECT_EQ(guard.serverPath(), runtimePath() + base + QStringLiteral(".socket"));
    EXPECT_TRUE(QFile::exists(guard.lockFilePath()));
    EXPECT_TRUE(QFile::exists(guard.serverPath()));
}

TEST_F(InstanceGuardTest, SecondInstanceSeesTheFirst)
{
    InstanceGuard first(QStringLiteral("guard-second"));
    ASSERT_TRUE(first.initialize());

    InstanceGuard second(QStringLiteral("guard-second"));
    EXPECT_TRUE(second.isRunning());
    EXPECT_FALSE(second.initialize());
    EXPECT_FALSE(second.isPrimary());
    EXPECT_TRUE(first.isPrimary()) << "the first keeps running";

    InstanceGuard other(QStringLiteral("guard-other-program"));
    EXPECT_FALSE(other.isRunning()) << "another id is another program";
}

TEST_F(InstanceGuardTest, RunningInstanceAcknowledgesAMessage)
{
    InstanceGuard first(QStringLiteral("guard-message"));
    ASSERT_TRUE(first.initialize());
    QStringList received;
    QObject::connect(&first, &InstanceGuard::messageReceived,
                     [&](const QString &message) { received.append(message); });

    const std::optional<bool> sent =
        sendFromOtherThread(QStringLiteral("guard-message"), QStringLiteral("Do I exist?"), 5000);

    ASSERT_TRUE(sent.has_value()) << "sendMessage did not return";
    EXPECT_TRUE(*sent);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !received.isEmpty(); }, 5s));
    EXPECT_EQ(received, QStringList{QStringLiteral("Do I exist?")});
}

TEST_F(InstanceGuardTest, WithoutARunningInstanceTheSenderTakesOver)
{
    InstanceGuard guard(QStringLiteral("guard-alone"));
    EXPECT_FALSE(guard.sendMessage(QStringLiteral("Do I exist?"), 5000));
    EXPECT_TRUE(guard.isPrimary());
}

TEST_F(InstanceGuardTest, UnansweredMessageIsNotAcknowledged)
{
    // A live owner of the lock that takes the connection but never answers
    // (hung, or another program on the same name).
    InstanceGuard probe(QStringLiteral("guard-deaf"));
    QLockFile lock(probe.lockFilePath());
    lock.setStaleLockTime(0);
    ASSERT_TRUE(lock.tryLock(0));
    QLocalServer deaf;
    ASSERT_TRUE(deaf.listen(probe.serverPath()));

    const std::optional<bool> sent =
        sendFromOtherThread(QStringLiteral("guard-deaf"), QStringLiteral("Do I exist?"), 300);

    ASSERT_TRUE(sent.has_value()) << "sendMessage did not return";
    EXPECT_FALSE(*sent);
}

TEST_F(InstanceGuardTest, OwnerThatDoesNotListenIsNotAcknowledged)
{
    // Between taking the lock and listening, or gone deaf: connecting fails
    // until the time-out.
    InstanceGuard probe(QStringLiteral("guard-mute"));
    QLockFile lock(probe.lockFilePath());
    lock.setStaleLockTime(0);
    ASSERT_TRUE(lock.tryLock(0));

    const std::optional<bool> sent =
        sendFromOtherThread(QStringLiteral("guard-mute"), QStringLiteral("Do I exist?"), 300);

    ASSERT_TRUE(sent.has_value()) << "sendMessage did not return";
    EXPECT_FALSE(*sent);
}

TEST_F(InstanceGuardTest, LockIsFreeAgainAfterTheInstanceEnds)
{
    {
        InstanceGuard first(QStringLiteral("guard-ends"));
        ASSERT_TRUE(first.initialize());
    }
    InstanceGuard next(QStringLiteral("guard-ends"));
    EXPECT_FALSE(next.isRunning());
    EXPECT_TRUE(next.isPrimary());
}

TEST_F(InstanceGuardTest, StaleLockOfADeadInstanceIsTakenOver)
{
    const QString id = QStringLiteral("guard-stale");
    QString lockPath;
    QByteArray lockText;
    {
        // A lock file in the exact form a live instance writes, then left
        // behind by an owner that no longer exists, with its socket file.
        InstanceGuard probe(id);
        lockPath = probe.lockFilePath();
        QLockFile lock(lockPath);
        ASSERT_TRUE(lock.tryLock(0));
        QFile written(lockPath);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        lockText = written.readAll();
        lock.unlock();

        // Above any pid_max, so no process can have it.
        const int firstLineEnd = lockText.indexOf('\n');
        ASSERT_GT(firstLineEnd, 0);
        lockText.replace(0, firstLineEnd, "2147483000");
        QFile stale(lockPath);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(lockText);
        QFile leftoverSocket(probe.serverPath());
        ASSERT_TRUE(leftoverSocket.open(QIODevice::WriteOnly));
    }

    InstanceGuard guard(id);
    EXPECT_FALSE(guard.isRunning()) << "dead owner's lock must not count";
    ASSERT_TRUE(guard.isPrimary());

    const std::optional<bool> sent = sendFromOtherThread(id, QStringLiteral("Do I exist?"), 5000);
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(*sent) << "the new instance listens in place of the dead one";
}

TEST_F(InstanceGuardTest, FallsBackToTheTemporaryDirectory)
{
    qunsetenv("XDG_RUNTIME_DIR");
    InstanceGuard guard(QStringLiteral("guard-tmp"));
    EXPECT_EQ(QFileInfo(guard.lockFilePath()).absolutePath(), QDir::tempPath());

    qputenv("XDG_RUNTIME_DIR", (runtimePath() + QStringLiteral("/absent")).toLocal8Bit());
    EXPECT_EQ(QFileInfo(guard.lockFilePath()).absolutePath(), QDir::tempPath())
        << "a runtime directory that does not exist is not used";
}

} // namespace
