#include "server/ServerSettings.h"

#include "common/SettingsStore.h"
#include "common/settings/SettingsFileCheck.h"

#include <QDebug>
#include <QSettings>
#include <QStringList>

#include <limits>
#include <optional>

namespace {

struct Range
{
    qint64 low;
    qint64 high;
};

bool isWholeNumberType(const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool isTextType(const QVariant &value)
{
    const int type = value.userType();
    return type == QMetaType::QString || type == QMetaType::QByteArray;
}

// The text a warning shows for a stored value; a list as the INI file spells it.
QString textOf(const QVariant &stored)
{
    if (stored.userType() == QMetaType::QStringList)
        return stored.toStringList().join(QStringLiteral(", "));
    return stored.toString();
}

// A decimal number with an optional sign, nothing else; what QSettings
// trims from an INI line is already gone.
std::optional<qint64> numberOf(const QVariant &stored)
{
    if (isWholeNumberType(stored)) {
        if (stored.userType() == QMetaType::ULongLong || stored.userType() == QMetaType::ULong) {
            const qulonglong value = stored.toULongLong();
            if (value > qulonglong(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return qint64(value);
        }
        return stored.toLongLong();
    }
    if (!isTextType(stored))
        return std::nullopt;
    const QString text = stored.toString();
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

bool isPortKey(ServerSettings::Key key)
{
    return key == ServerSettings::Key::LocalPort || key == ServerSettings::Key::UsbPort ||
           key == ServerSettings::Key::ProxyPort || key == ServerSettings::Key::RemotePort;
}

// The receivers' vendor id as hex text, "0x" optional, one to four digits.
std::optional<int> vendorIdOf(const QVariant &stored)
{
    if (!isTextType(stored) && !isWholeNumberType(stored))
        return std::nullopt;
    QString text = stored.toString();
    if (text.isEmpty())
        return 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    for (const QChar c : text) {
        const bool hexDigit = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                              (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                              (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hexDigit)
            return std::nullopt;
    }
    return text.toInt(nullptr, 16);
}

QString defaultText(ServerSettings::Key key)
{
    const QVariant value = ServerSettings::defaultValue(key);
    if (value.userType() == QMetaType::QString)
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    return value.toString();
}

} // namespace

QString ServerSettings::keyName(Key key)
{
    switch (key) {
    case Key::LocalPort:
        return QStringLiteral("Local UDP port");
    case Key::UsbPort:
        return QStringLiteral("USB UDP port");
    case Key::ProxyPort:
        return vesk::settingsstore::proxyPortKey();
    case Key::RemotePort:
        return QStringLiteral("Remote UDP port");
    case Key::NetworkTimeout:
        return QStringLiteral("Ravlo Network Timeout");
    case Key::NetworkAdapter:
        return vesk::settingsstore::networkAdapterKey();
    case Key::UsbVendorId:
        return QStringLiteral("USB vendor id");
    }
    return {};
}

QVariant ServerSettings::defaultValue(Key key)
{
    switch (key) {
    case Key::LocalPort:
        return 2200;
    case Key::UsbPort:
        return 2202;
    case Key::ProxyPort:
        return 2203;
    case Key::RemotePort:
        return 2201;
    case Key::NetworkTimeout:
        return 30000;
    case Key::NetworkAdapter:
        return QString();
    case Key::UsbVendorId:
        return 0;
    }
    return {};
}

ServerSettings::Checked ServerSettings::check(Key key, const QVariant &stored)
{
    if (!stored.isValid())
        return {defaultValue(key), {}};

    bool accepted = false;
    QVariant value;
    if (key == Key::NetworkAdapter) {
        // Only ever compared with the names of the machine's adapters.
        if (isTextType(stored)) {
            value = stored.toString();
            accepted = true;
        }
    } else if (key == Key::UsbVendorId) {
        if (const std::optional<int> vendorId = vendorIdOf(stored)) {
            value = *vendorId;
            accepted = true;
        }
    } else {
        const std::optional<qint64> number = numberOf(stored);
        if (number) {
            const Range range =
                isPortKey(key) ? Range{1, 65535} : Range{1, std::numeric_limits<int>::max()};
            const bool noWatchdog = key == Key::NetworkTimeout && *number == -1;
            if (noWatchdog || (*number >= range.low && *number <= range.high)) {
                value = static_cast<int>(*number);
                accepted = true;
            }
        }
    }
    if (accepted)
        return {value, {}};

    return {defaultValue(key),
            QStringLiteral("VESK: invalid value \"%1\" for setting \"%2\", using %3")
                .arg(textOf(stored), keyName(key), defaultText(key))};
}

ServerSettings::Checked ServerSettings::checkNumber(const QString &keyName, const QVariant &stored,
                                                    qint64 low, qint64 high, int fallback)
{
    if (!stored.isValid())
        return {fallback, {}};
    const std::optional<qint64> number = numberOf(stored);
    if (number && *number >= low && *number <= high)
        return {static_cast<int>(*number), {}};
    return {fallback, QStringLiteral("VESK: invalid value \"%1\" for setting \"%2\", using %3")
                          .arg(textOf(stored), keyName, QString::number(fallback))};
}

ServerSettings ServerSettings::read(QSettings &store)
{
    ServerSettings settings;
    const QString unreadable = vesk::settingsstore::unreadableReason(store.fileName());
    if (!unreadable.isEmpty()) {
        // Whatever QSettings made of such a file is no setting anybody wrote.
        qWarning().noquote() << vesk::settingsstore::unreadableWarning(
            QStringLiteral("VESK: "), store.fileName(), unreadable);
        return settings;
    }
    for (Key key : kAllKeys) {
        const Checked checked = check(key, store.value(keyName(key)));
        if (!checked.warning.isEmpty())
            qWarning().noquote() << checked.warning;
        switch (key) {
        case Key::LocalPort:
            settings.localPort = static_cast<quint16>(checked.value.toInt());
            break;
        case Key::UsbPort:
            settings.usbPort = static_cast<quint16>(checked.value.toInt());
            break;
        case Key::ProxyPort:
            settings.proxyPort = static_cast<quint16>(checked.value.toInt());
            break;
        case Key::RemotePort:
            settings.remotePort = static_cast<quint16>(checked.value.toInt());
            break;
        case Key::NetworkTimeout:
            settings.networkTimeoutMs = checked.value.toInt();
            break;
        case Key::NetworkAdapter:
            settings.networkAdapter = checked.value.toString();
            break;
        case Key::UsbVendorId:
            settings.usbVendorId = static_cast<quint16>(checked.value.toInt());
            break;
        }
    }
    return settings;
}

ServerSettings ServerSettings::read()
{
    QSettings store;
    return read(store);
}
