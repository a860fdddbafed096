#pragma once

#include "common/nic/NicInfo.h"

#include <QList>

namespace configtest {

// d0 is down (name, description and host name only), e0 holds a DHCP lease
// (every field), w0 is configured statically (no DHCP server, no lease).
QList<NicInfo> threeAdapters();

// x0: about the widest values an adapter shows (addresses of 15 characters,
// lease times with two-digit days).
NicInfo wideAdapter();

} // namespace configtest
