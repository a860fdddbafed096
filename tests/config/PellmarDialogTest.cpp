// veskconfig's dialog: its form, and what runVeskConfig stores after real
// key presses and clicks in the modal dialog.

#include "config/NicConfigurationView.h"
#include "config/PellmarDialog.h"
#include "config/RunVeskConfig.h"

#include "ConfigAdapters.h"
#include "common/MessageCapture.h"
#include "common/Screenshot.h"
#include "common/WidgetApplication.h"
#include "server/ServerSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const QString kStoreName = QStringLiteral("Vesk Server.conf");

// The value labels in the order the form shows them.
const char *const kValueLabels[] = {"labelHostname",       "labelIPAddress",
                                    "labelSubnetMask",     "labelDefaultGateway",
                                    "labelDHCPServer",     "labelLeaseObtained",
                                    "labelLeaseExpires"};

// The widgets of the dialog that is open, found by their names.
struct OpenDialog
{
    QDialog *dialog = nullptr;
    QGroupBox *box = nullptr;
    QComboBox *combo = nullptr;
    QDialogButtonBox *buttons = nullptr;

    QString value(const char *name) const
    {
        const auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }
    QStringList values() const
    {
        QStringList texts;
        for (const char *name : kValueLabels)
            texts << value(name);
        return texts;
    }
    bool hasSelection() const
    {
        return dialog->findChild<NicConfigurationView *>()->selectionModel()->hasSelection();
    }
    void clickOk() const
    {
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }
};

const QStringList kNoValues = {{}, {}, {}, {}, {}, {}, {}};
const QStringList kE0Values = {QStringLiteral("studio-pc"),
                               QStringLiteral("192.0.2.10"),
                               QStringLiteral("255.255.255.0"),
                               QStringLiteral("192.0.2.1"),
                               QStringLiteral("192.0.2.2"),
                               QStringLiteral("Tue Dec 16 22:55:00 2025"),
                               QStringLiteral("Wed Dec 17 10:55:00 2025")};

class PellmarDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureWidgetApplication();
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(kStoreName);
    }

    // The store file as it was written, or nullopt when there is none.
    std::optional<QByteArray> file() const
    {
        QFile f(m_path);
        if (!f.exists())
            return std::nullopt;
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray("<unreadable>");
        return f.readAll();
    }

    void writeFile(const QByteArray &content)
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }

    // runVeskConfig over the store file; actions run inside the modal
    // dialog once its event loop runs, and must end it.
    int run(const std::function<void(const OpenDialog &)> &actions,
            const QList<NicInfo> &nics = configtest::threeAdapters(), QString path = {})
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            OpenDialog open;
            open.dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!open.dialog) {
                ADD_FAILURE() << "no modal dialog is open";
                return;
            }
            open.box = open.dialog->findChild<QGroupBox *>(QStringLiteral("overideDefaultConfig"));
            open.combo = open.dialog->findChild<QComboBox *>(QStringLiteral("comboAdapter"));
            open.buttons = open.dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            if (!open.box || !open.combo || !open.buttons) {
                ADD_FAILURE() << "the dialog's widgets are missing";
                open.dialog->reject();
                return;
            }
            actions(open);
            if (open.dialog->isVisible()) {
                ADD_FAILURE() << "the actions left the dialog open";
                open.dialog->reject();
            }
        });
        QSettings store(path.isEmpty() ? m_path : path, QSettings::IniFormat);
        const int result = runVeskConfig(store, nics);
        EXPECT_TRUE(ran) << "the dialog never ran its event loop";
        return result;
    }

    QTemporaryDir m_dir;
    QString m_path;
};

const QByteArray kChoseW0 = "[General]\nNetwork%20adapter=w0\n";
const QByteArray kChoseE0 = "[General]\nNetwork%20adapter=e0\n";
const QByteArray kAutomatic = "[General]\nNetwork%20adapter=@Invalid()\n";

TEST_F(PellmarDialogTest, FormHasItsWidgetsTextsAndPictures)
{
    PellmarDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("PellmarDialog"));
    // 345 x 418, grown only where the form needs more at the font in use.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.minimumSize(), QSize(345, 418).expandedTo(dialog.minimumSizeHint()));
    EXPECT_EQ(dialog.width(), 345) << "the empty form is wider than it should be";
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Pellmar"));
    EXPECT_EQ(dialog.windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});

    auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->widget(0)->objectName(), QStringLiteral("tab_2"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Network Settings"));
    EXPECT_EQ(tabs->tabIcon(0).availableSizes(), QList<QSize>{QSize(16, 16)});
    auto *view = tabs->widget(0)->findChild<NicConfigurationView *>(QStringLiteral("nicConfigView"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frameShape(), QFrame::NoFrame);

    auto *picture = view->findChild<QLabel *>(QStringLiteral("label"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap(Qt::ReturnByValue).size(), QSize(32, 32));

    auto *box = view->findChild<QGroupBox *>(QStringLiteral("overideDefaultConfig"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), QStringLiteral("Override Default Config"));
    EXPECT_TRUE(box->isCheckable());
    EXPECT_FALSE(box->isChecked());

    const std::pair<const char *, const char *> captions[] = {
        {"label_2", "Adapter"},         {"label_3", "Hostname"},
        {"label_4", "IP Address"},      {"label_5", "Subnet Mask"},
        {"label_6", "Default Gateway"}, {"label_7", "DHCP Server"},
        {"label_8", "Lease Obtained"},  {"label_9", "Lease Expires"},
    };
    for (const auto &[name, text] : captions) {
        SCOPED_TRACE(name);
        auto *label = box->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromLatin1(text));
        EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
    for (const char *name : kValueLabels) {
        SCOPED_TRACE(name);
        auto *label = box->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->frameShape(), QFrame::Panel);
        EXPECT_EQ(label->frameShadow(), QFrame::Sunken);
        EXPECT_TRUE(label->text().isEmpty());
    }
    auto *combo = box->findChild<QComboBox *>(QStringLiteral("comboAdapter"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(combo->sizePolicy().horizontalStretch(), 1);
    EXPECT_EQ(combo->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

TEST_F(PellmarDialogTest, StoredAdapterOpensCheckedAndOkKeepsIt)
{
    writeFile(kChoseE0);
    const int result = run([](const OpenDialog &open) {
        EXPECT_TRUE(open.box->isChecked());
        EXPECT_EQ(open.combo->currentIndex(), 1);
        EXPECT_EQ(open.combo->currentText(), QStringLiteral("Onboard Ethernet (e0)"));
        EXPECT_EQ(open.combo->count(), 3);
        EXPECT_EQ(open.values(), kE0Values);
        EXPECT_TRUE(open.hasSelection());
        open.clickOk();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file(), kChoseE0);
}

TEST_F(PellmarDialogTest, UncheckingTheBoxStoresTheAutomaticChoice)
{
    writeFile(kChoseE0);
    const int result = run([](const OpenDialog &open) {
        QTest::keyClick(open.box, Qt::Key_Space);
        EXPECT_FALSE(open.box->isChecked());
        EXPECT_FALSE(open.hasSelection());
        EXPECT_EQ(open.values(), kE0Values) << "the labels keep their text";
        open.clickOk();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file(), kAutomatic);
}

TEST_F(PellmarDialogTest, ComboChangedWhileUncheckedChangesNothing)
{
    const int result = run([](const OpenDialog &open) {
        ASSERT_FALSE(open.box->isChecked());
        // The unchecked box disables its contents, so no click reaches them.
        EXPECT_FALSE(open.combo->isEnabled());
        open.combo->setCurrentIndex(1);
        EXPECT_EQ(open.values(), kNoValues);
        EXPECT_FALSE(open.hasSelection());
        EXPECT_FALSE(open.box->isChecked());
        open.clickOk();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file(), kAutomatic);
}

TEST_F(PellmarDialogTest, CheckingAndPickingWithKeysStoresThatAdapter)
{
    const int result = run([](const OpenDialog &open) {
        QTest::keyClick(open.box, Qt::Key_Space);
        ASSERT_TRUE(open.box->isChecked());
        EXPECT_TRUE(open.hasSelection()) << "checking the box selects the combo's adapter";
        EXPECT_EQ(open.value("labelHostname"), QStringLiteral("studio-pc"));
        QTest::keyClick(open.combo, Qt::Key_Down);
        QTest::keyClick(open.combo, Qt::Key_Down);
        EXPECT_EQ(open.combo->currentText(), QStringLiteral("w0"));
        EXPECT_EQ(open.value("labelIPAddress"), QStringLiteral("198.51.100.1"));
        EXPECT_EQ(open.value("labelDHCPServer"), QString());
        QTest::keyClick(open.combo, Qt::Key_Return);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file(), kChoseW0);
}

TEST_F(PellmarDialogTest, OtherKeysKeepTheirValues)
{
    writeFile("[General]\nLocal%20UDP%20port=2300\nNetwork%20adapter=e0\n"
              "USB%20vendor%20id=0x1A2B\n");
    const int result = run([](const OpenDialog &open) {
        QTest::keyClick(open.combo, Qt::Key_Down);
        open.clickOk();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file(), QByteArray("[General]\nLocal%20UDP%20port=2300\nNetwork%20adapter=w0\n"
                                 "USB%20vendor%20id=0x1A2B\n"));
}

TEST_F(PellmarDialogTest, AdapterThatIsGoneOpensUncheckedAndOkClearsIt)
{
    for (const char *stored : {"gone0", "../../etc/passwd"}) {
        SCOPED_TRACE(stored);
        writeFile(QByteArray("[General]\nNetwork%20adapter=") + stored + "\n");
        const int result = run([](const OpenDialog &open) {
            EXPECT_FALSE(open.box->isChecked());
            EXPECT_EQ(open.combo->currentIndex(), 0);
            EXPECT_EQ(open.values(), kNoValues);
            open.clickOk();
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(file(), kAutomatic);
    }
}

TEST_F(PellmarDialogTest, NothingIsWrittenUnlessOkIsPressed)
{
    struct Ending
    {
        const char *name;
        std::function<void(const OpenDialog &)> end;
    };
    const Ending endings[] = {
        {"Cancel",
         [](const OpenDialog &open) {
             QTest::mouseClick(open.buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
         }},
        {"Escape", [](const OpenDialog &open) { QTest::keyClick(open.combo, Qt::Key_Escape); }},
        {"close()", [](const OpenDialog &open) { open.dialog->close(); }},
    };
    const std::optional<QByteArray> stores[] = {std::nullopt, kChoseE0};
    for (const std::optional<QByteArray> &before : stores) {
        for (const Ending &ending : endings) {
            SCOPED_TRACE(::testing::Message()
                         << ending.name << " over " << (before ? before->constData() : "no file"));
            QFile::remove(m_path);
            if (before)
                writeFile(*before);
            const int result = run([&ending](const OpenDialog &open) {
                QTest::keyClick(open.box, Qt::Key_Space);
                QTest::keyClick(open.combo, Qt::Key_Down);
                ending.end(open);
            });
            EXPECT_EQ(result, 0);
            EXPECT_EQ(file(), before);
        }
    }
}

TEST_F(PellmarDialogTest, WithoutAdaptersOkStoresTheAutomaticChoice)
{
    writeFile(kChoseW0);
    const int result = run(
        [](const OpenDialog &open) {
            EXPECT_EQ(open.combo->count(), 0);
            QTest::keyClick(open.box, Qt::Key_Space);
            EXPECT_TRUE(open.box->isChecked());
            EXPECT_FALSE(open.hasSelection());
            EXPECT_EQ(open.values(), kNoValues);
            open.clickOk();
        },
        {});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file(), kAutomatic);
}

TEST_F(PellmarDialogTest, StoreThatCannotBeWrittenIsAnError)
{
    // A directory that is a plain file stops even root.
    const QString notADirectory = m_dir.filePath(QStringLiteral("Corvane"));
    {
        QFile plain(notADirectory);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    const QString path = notADirectory + QLatin1Char('/') + kStoreName;
    ::testing::internal::CaptureStderr();
    const int result = run([](const OpenDialog &open) { open.clickOk(); },
                           configtest::threeAdapters(), path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_NE(err.find("veskconfig: cannot write " + path.toStdString() + "\n"),
              std::string::npos)
        << err;
}

// Every value whole at the default font, for the widest an address or a
// lease time gets, on the adapter the dialog opens with and on the next.
TEST_F(PellmarDialogTest, ValuesAreReadableWhole)
{
    QList<NicInfo> nics = configtest::threeAdapters();
    nics.insert(2, configtest::wideAdapter()); // between e0 and w0: the model does not sort
    writeFile("[General]\nNetwork%20adapter=x0\n");

    // A longer text asks for a new layout, which runs when the event loop
    // gets to it.
    const auto settle = [](const OpenDialog &open) {
        static_cast<void>(QTest::qWaitFor([&] {
            for (const char *name : kValueLabels) {
                const auto *label = open.dialog->findChild<QLabel *>(QString::fromLatin1(name));
                if (label && label->width() < label->sizeHint().width())
                    return false;
            }
            return true;
        }, 2000));
    };
    const auto checkWhole = [](const OpenDialog &open, const char *when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(open.dialog->minimumSize(), open.dialog->maximumSize()) << "no longer fixed";
        EXPECT_GE(open.dialog->width(), 345);
        EXPECT_GE(open.dialog->height(), 418);
        for (const char *name : kValueLabels) {
            const auto *label = open.dialog->findChild<QLabel *>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr) << name;
            EXPECT_FALSE(label->text().isEmpty()) << name;
            EXPECT_GE(label->width(), label->sizeHint().width())
                << name << " cuts \"" << label->text().toStdString() << '"';
            const QPoint right = label->mapTo(open.dialog, QPoint(label->width(), 0));
            EXPECT_LE(right.x(), open.dialog->width()) << name << " runs out of the dialog";
        }
    };
    const int result = run(
        [&](const OpenDialog &open) {
            settle(open);
            checkWhole(open, "x0 at the start");
            QTest::keyClick(open.combo, Qt::Key_Up);
            settle(open);
            EXPECT_EQ(open.value("labelIPAddress"), QStringLiteral("192.0.2.10"));
            checkWhole(open, "then e0");
            open.dialog->reject();
        },
        nics);
    EXPECT_EQ(result, 0);
}

// QSettings keeps the format error a hand-written comment gives on reading;
// it is no failure of the write that follows.
TEST_F(PellmarDialogTest, OkOverHandWrittenCommentsSavesWithoutAnError)
{
    writeFile("# written by hand\n[General]\n; the studio's settings\nNetwork%20adapter=e0\n"
              "Local%20UDP%20port=2300\n");
    ::testing::internal::CaptureStderr();
    const int result = run([](const OpenDialog &open) {
        QTest::keyClick(open.combo, Qt::Key_Down);
        open.clickOk();
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << err;
    EXPECT_EQ(err.find("cannot write"), std::string::npos) << err;
    QSettings written(m_path, QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("Network adapter")), QStringLiteral("w0"));
    EXPECT_EQ(written.value(QStringLiteral("Local UDP port")), QStringLiteral("2300"));
}

// A file read whole (comments and all) on a file system that refuses the
// write: root cannot write there either, so the failure is real.
TEST_F(PellmarDialogTest, StoreOnAReadOnlyFileSystemIsAnError)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const QString mountPoint = m_dir.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QString path = mountPoint + QLatin1Char('/') + kStoreName;
    EXPECT_EXIT(
        {
            // A mount namespace of the child's own, gone when it ends.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, nullptr) != 0)
                _exit(2);
            QFile seed(path);
            if (!seed.open(QIODevice::WriteOnly) ||
                seed.write("# written by hand\n[General]\nNetwork%20adapter=e0\n") <= 0)
                _exit(3);
            seed.close();
            if (mount("none", QFile::encodeName(mountPoint).constData(), nullptr,
                      MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                _exit(4);
            const int result = run(
                [](const OpenDialog &open) {
                    QTest::keyClick(open.combo, Qt::Key_Down);
                    open.clickOk();
                },
                configtest::threeAdapters(), path);
            _exit(result == 1 ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "veskconfig: cannot write .*/ro/Vesk Server\\.conf\n");
}

// What the server warns of, veskconfig warns of too, once, before the dialog.
TEST_F(PellmarDialogTest, StoreThatCannotBeReadIsNamed)
{
    struct Unreadable
    {
        const char *name;
        QByteArray content; // empty: a directory in its place
        const char *reason;
    };
    const Unreadable cases[] = {
        {"noise", QByteArray("[General]\nNetwork%20adapter=e0\n\0\x01\x02\xff", 33),
         "not a text file"},
        {"directory", {}, "a directory"},
    };
    for (const Unreadable &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_path);
        if (c.content.isEmpty())
            ASSERT_TRUE(QDir().mkpath(m_path));
        else
            writeFile(c.content);
        ::testing::internal::CaptureStderr();
        run([](const OpenDialog &open) { open.dialog->reject(); });
        const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
        const QString warning = QStringLiteral("veskconfig: cannot read %1 (%2); using the defaults\n")
                                    .arg(m_path, QString::fromLatin1(c.reason));
        EXPECT_EQ(err.count(warning), 1) << err.toStdString();
        QDir(m_path).removeRecursively();
    }
}

TEST_F(PellmarDialogTest, ServerReadsTheAutomaticChoiceAsEmptyWithoutWarning)
{
    writeFile(kAutomatic);
    QSettings store(m_path, QSettings::IniFormat);
    testsupport::MessageCapture capture;
    const ServerSettings settings = ServerSettings::read(store);
    EXPECT_EQ(settings.networkAdapter, QString());
    EXPECT_TRUE(capture.warningLines().isEmpty()) << capture.warningLines().join('\n').toStdString();
}

TEST_F(PellmarDialogTest, ScreenshotShowsTheStoredAdapter)
{
    writeFile(kChoseE0);
    QImage shot;
    run([&shot](const OpenDialog &open) {
        shot = testsupport::saveScreenshot(*open.dialog, QStringLiteral("veskconfig"));
        open.clickOk();
    });
    ASSERT_FALSE(shot.isNull()) << "cannot save veskconfig.png";
    EXPECT_GE(shot.width(), 345);
    EXPECT_GE(shot.height(), 418);
    EXPECT_FALSE(testsupport::isOneColour(shot));
}

} // namespace
