#include "platform/qt/DeviceChangeSource.h"

#include "platform/qt/PollDeviceSource.h"
#include "platform/qt/UdevDeviceSource.h"

#include <QDebug>
#include <QFileInfo>

namespace {

// udevd's control socket: present exactly while udevd runs, and without
// udevd a monitor would never hear of anything.
const char kUdevControl[] = "/run/udev/control";

} // namespace

std::unique_ptr<DeviceChangeSource> DeviceChangeSource::createDefault(Snapshot snapshot,
                                                                      QObject *parent)
{
    const QByteArray override = qgetenv(kOverrideVariable);
    if (!override.isEmpty()) {
        bool ok = false;
        const int periodMs =
            override.startsWith("poll:") ? override.mid(5).toInt(&ok) : 0;
        if (!ok || periodMs <= 0) {
            qWarning().noquote() << QStringLiteral("VESK: ignoring %1=%2 (expected poll:<ms>)")
                                        .arg(QString::fromLatin1(kOverrideVariable),
                                             QString::fromLocal8Bit(override));
        } else {
            return std::make_unique<PollDeviceSource>(periodMs, std::move(snapshot), parent);
        }
    }
    if (QFileInfo::exists(QString::fromLatin1(kUdevControl))) {
        auto udev = std::make_unique<UdevDeviceSource>(parent);
        if (udev->isValid())
            return udev;
    }
    return std::make_unique<PollDeviceSource>(kDefaultPollMs, std::move(snapshot), parent);
}
