#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

namespace e2e {

// A fresh user environment for one server: HOME, the XDG directories and
// TMPDIR in a temporary tree that goes with this object. The settings
// store, the single-instance lock and everything else the server keeps per
// user therefore start empty and are never shared with another run.
class ServerHome
{
public:
    ServerHome();

    bool isValid() const { return m_valid; }
    QString path() const { return m_root.path(); }
    QString configHome() const;
    QString runtimeDir() const;

    // Stores values under the server's own key names ("Ravlo Network
    // Timeout", ...) in Corvane/Vesk Server.conf. The device bridge reads
    // the proxy port from Corvane/Orbek.conf, so that key goes there too.
    bool writeSettings(const QVariantMap &values);

    // The test's own environment with the user's directories replaced and
    // every variable that would change the server's console text removed.
    QProcessEnvironment environment() const;

private:
    QString subdir(const char *name) const;

    QTemporaryDir m_root;
    bool m_valid = false;
};

} // namespace e2e
