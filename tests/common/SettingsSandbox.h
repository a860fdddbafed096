#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace testsupport {

// Points this process's user settings (native format) at an empty
// directory of its own, so the program's stores ("Corvane/Vesk Server",
// the bridge's "Corvane/Orbek") start empty and never touch the user's.
class SettingsSandbox
{
public:
    SettingsSandbox() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path()); }
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    static void write(const char *application, const QString &key, const QVariant &value)
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvane"),
                        QString::fromLatin1(application));
        store.setValue(key, value);
        store.sync();
    }
    static QVariant read(const char *application, const QString &key)
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvane"),
                        QString::fromLatin1(application));
        return store.value(key);
    }

private:
    QTemporaryDir m_dir;
};

} // namespace testsupport
