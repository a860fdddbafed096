#include "common/settings/SettingsFileCheck.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace vesk::settingsstore {

namespace {

// Settings files are short; what lies beyond this decides nothing.
constexpr qint64 kSampleBytes = 64 * 1024;

// An INI file holds printable text, tabs and line ends; any other control
// byte means the file is something else (or was overwritten by it).
bool isText(const QByteArray &bytes)
{
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    });
}

} // namespace

QString unreadableReason(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (info.isDir())
        return QStringLiteral("a directory");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    if (!isText(file.read(kSampleBytes)))
        return QStringLiteral("not a text file");
    return {};
}

QString unreadableWarning(const QString &prefix, const QString &path, const QString &reason)
{
    return QStringLiteral("%1cannot read %2 (%3); using the defaults").arg(prefix, path, reason);
}

} // namespace vesk::settingsstore
