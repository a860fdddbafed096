#include "common/SettingsStore.h"
#include "common/nic/NicInfo.h"
#include "config/RunVeskConfig.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    vesk::settingsstore::applyApplicationNames();
    QCoreApplication::setApplicationVersion(QStringLiteral("5.0.1.21"));

    QSettings store;
    return runVeskConfig(store, enumerateNics());
}
