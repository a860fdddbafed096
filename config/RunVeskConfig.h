#pragma once

#include "common/nic/NicInfo.h"

#include <QList>

class QSettings;

// veskconfig after its application is made: shows the dialog over nics
// with the adapter store holds chosen, and on OK writes the new choice
// under "Network adapter" (the adapter's name, or an invalid value for the
// automatic choice). Returns the exit code: 0, or 1 when store could not be
// written (with a line on standard error). Cancel writes nothing. A store
// file that cannot be read is named on standard error and opens as the
// automatic choice.
int runVeskConfig(QSettings &store, const QList<NicInfo> &nics);
