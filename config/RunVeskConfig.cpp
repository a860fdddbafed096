#include "config/RunVeskConfig.h"

#include "common/SettingsStore.h"
#include "config/NicConfigurationModel.h"
#include "config/PellmarDialog.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QSettings>

#include <cstdio>

int runVeskConfig(QSettings &store, const QList<NicInfo> &nics)
{
    const QString key = vesk::settingsstore::networkAdapterKey();
    // Only ever compared with the adapters' names: a stale or hostile value
    // matches nothing, and OK then replaces it.
    const QString stored = store.value(key).toString();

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
    if (store.status() != QSettings::NoError) {
        std::fprintf(stderr, "veskconfig: cannot write %s\n",
                     QFile::encodeName(store.fileName()).constData());
        return 1;
    }
    return 0;
}
