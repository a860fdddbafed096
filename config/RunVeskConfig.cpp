#include "config/RunVeskConfig.h"

#include "common/SettingsStore.h"
#include "common/settings/SettingsFileCheck.h"
#include "config/NicConfigurationModel.h"
#include "config/PellmarDialog.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QSettings>
#include <QTemporaryFile>

#include <cstdio>

namespace {

void printLine(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// QSettings keeps the first error it met, and a hand-written comment it
// could not parse on reading is one: its status then hides how the write
// went. What decides is what the file on disk holds now, read through a
// copy because QSettings shares one cache per file name.
bool choiceIsStored(const QSettings &store, const QString &key, const QVariant &choice)
{
    if (store.status() == QSettings::NoError)
        return true;
    QFile file(store.fileName());
    QTemporaryFile copy;
    if (!file.open(QIODevice::ReadOnly) || !copy.open() || copy.write(file.readAll()) < 0)
        return false;
    copy.close();
    const QSettings written(copy.fileName(), QSettings::IniFormat);
    return written.contains(key) && written.value(key) == choice;
}

} // namespace

int runVeskConfig(QSettings &store, const QList<NicInfo> &nics)
{
    const QString key = vesk::settingsstore::networkAdapterKey();
    // Only ever compared with the adapters' names: a stale or hostile value
    // matches nothing, and OK then replaces it.
    const QString unreadable = vesk::settingsstore::unreadableReason(store.fileName());
    if (!unreadable.isEmpty()) {
        printLine(vesk::settingsstore::unreadableWarning(QStringLiteral("veskconfig: "),
                                                         store.fileName(), unreadable));
    }
    const QString stored = unreadable.isEmpty() ? store.value(key).toString() : QString();

    PellmarDialog dialog;
    auto *model = new NicConfigurationModel(nics, &dialog);
    dialog.setModel(model);
    QItemSelectionModel *selection = dialog.selectionModel();
    if (!stored.isEmpty()) {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(NicConfigurationModel::AdapterNameRole).toString() == stored)
                selection->setCurrentIndex(index, QItemSelectionModel::Select);
        }
    }

    if (dialog.exec() != QDialog::Accepted)
        return 0;

    QVariant choice;
    if (selection->hasSelection())
        choice = selection->currentIndex().data(NicConfigurationModel::AdapterNameRole);
    store.setValue(key, choice);
    store.sync();
    // The user must not believe a choice was saved that the server never sees.
    if (!choiceIsStored(store, key, choice)) {
        printLine(QStringLiteral("veskconfig: cannot write %1").arg(store.fileName()));
        return 1;
    }
    return 0;
}
