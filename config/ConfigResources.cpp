#include "config/ConfigResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares a function, which must stand outside any
// namespace.
static bool initVeskConfigResources()
{
    Q_INIT_RESOURCE(veskconfig);
    return true;
}

void ensureConfigResources()
{
    static const bool registered = initVeskConfigResources();
    (void)registered;
}
