#pragma once

#include <QString>
#include <QVariant>

class QSettings;

// The server's own keys in its settings store (organisation "Corvane",
// application "Vesk Server"), read once while the router is made. A stored
// value the server cannot use falls back to the key's default with a
// warning, so that a typo in the file never turns into port 0 or a watchdog
// that fires at once.
class ServerSettings
{
public:
    enum class Key
    {
        LocalPort,
        UsbPort,
        ProxyPort,
        RemotePort,
        NetworkTimeout,
        NetworkAdapter,
        UsbVendorId,
    };
    static constexpr Key kAllKeys[] = {Key::LocalPort,      Key::UsbPort,
                                       Key::ProxyPort,      Key::RemotePort,
                                       Key::NetworkTimeout, Key::NetworkAdapter,
                                       Key::UsbVendorId};

    // What a stored value amounts to: the value the server uses (an int, or
    // a QString for the adapter) and, when the stored value was refused, the
    // warning that says so.
    struct Checked
    {
        QVariant value;
        QString warning;
    };

    // The key's name in the store.
    static QString keyName(Key key);
    static QVariant defaultValue(Key key);
    // stored is what QSettings::value gave; an invalid QVariant (no such key)
    // gives the default without a warning.
    static Checked check(Key key, const QVariant &stored);
    // The same test for a whole-number key kept by someone else in this
    // store (the bridge's registry port): a decimal number from low to high,
    // else fallback with the same warning.
    static Checked checkNumber(const QString &keyName, const QVariant &stored, qint64 low,
                               qint64 high, int fallback);

    // Reads every key from store, printing a warning for each refused value;
    // a store file that cannot be read gives the defaults and one warning.
    static ServerSettings read(QSettings &store);
    // The same from the application's own store.
    static ServerSettings read();

    quint16 localPort = 2200;
    quint16 usbPort = 2202;
    quint16 proxyPort = 2203;
    quint16 remotePort = 2201;
    int networkTimeoutMs = 30000; // -1: no watchdog
    QString networkAdapter;       // empty: chosen automatically
    quint16 usbVendorId = 0;      // 0: no USB receivers
};
