#include "e2e/support/ServerHome.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace e2e {

namespace {

const char *const kSubdirs[] = {"home",    "config", "config-system", "data", "cache",
                                "runtime", "tmp"};

const QString kProxyPortKey = QStringLiteral("Local Proxy UDP port");

bool writeIni(const QString &path, const QVariantMap &values)
{
    // QSettings writes the keys as the server reads them: [General],
    // blanks as %20.
    QSettings store(path, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        store.setValue(it.key(), it.value());
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace

ServerHome::ServerHome()
{
    if (!m_root.isValid())
        return;
    m_valid = true;
    for (const char *name : kSubdirs)
        m_valid = m_valid && QDir().mkpath(subdir(name));
    // Qt refuses a runtime directory that others could read.
    m_valid = m_valid &&
              QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
}

QString ServerHome::subdir(const char *name) const
{
    return m_root.filePath(QString::fromLatin1(name));
}

QString ServerHome::configHome() const
{
    return subdir("config");
}

QString ServerHome::runtimeDir() const
{
    return subdir("runtime");
}

bool ServerHome::writeSettings(const QVariantMap &values)
{
    bool ok = writeIni(configHome() + QStringLiteral("/Corvane/Vesk Server.conf"), values);
    if (values.contains(kProxyPortKey)) {
        ok = ok && writeIni(configHome() + QStringLiteral("/Corvane/Orbek.conf"),
                            {{kProxyPortKey, values.value(kProxyPortKey)}});
    }
    return ok;
}

QProcessEnvironment ServerHome::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), subdir("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    // No machine-wide settings or logging rules either.
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), subdir("config-system"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), subdir("data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), subdir("cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("TMPDIR"), subdir("tmp"));
    // The tests read warnings and debug lines from standard error, whatever
    // logging back end Qt was built with.
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    for (const char *name : {"QT_MESSAGE_PATTERN", "QT_LOGGING_RULES", "QT_LOGGING_CONF",
                             "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace e2e
