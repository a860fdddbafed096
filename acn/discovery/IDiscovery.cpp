#include "acn/discovery/IDiscovery.h"

IDiscoveryNotify::~IDiscoveryNotify() = default;
IDiscovery::~IDiscovery() = default;
