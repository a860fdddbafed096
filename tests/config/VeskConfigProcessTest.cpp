// build/veskconfig as a user starts it: it waits for the user, and a stop
// signal leaves the store alone.

#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(VeskConfigProcessTest, WaitsForTheUserAndSigtermWritesNothing)
{
    testsupport::ensureCoreApplication();
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("Corvane")));
    const QString storePath = config.filePath(QStringLiteral("Corvane/Vesk Server.conf"));
    const QByteArray stored = "[General]\nNetwork%20adapter=gone0\nLocal%20UDP%20port=2300\n";
    {
        QFile store(storePath);
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
        ASSERT_EQ(store.write(stored), stored.size());
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config.path());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VESK_CONFIG_PATH), QStringList());
    ASSERT_TRUE(program.waitForStarted(5000)) << program.errorString().toStdString();

    // The dialog is modal and waits; nothing ends it on its own.
    EXPECT_FALSE(program.waitForFinished(1000))
        << "veskconfig ended by itself with " << program.exitCode() << ": "
        << program.readAllStandardError().toStdString();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(5000));

    QFile store(storePath);
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_EQ(store.readAll(), stored);
}

} // namespace
