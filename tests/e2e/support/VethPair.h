#pragma once

#include "e2e/support/NetNamespace.h"

#include <QString>

#include <chrono>

namespace e2e {

// The bridge's network for the tests and benchmarks that run it on an
// adapter: v0 (00:1a:2b:3c:4d:5e, 10.99.0.1/24, multicast on) in own, its
// peer v1 (10.99.0.2/24) in lan, and multicast leaving by the veth on both
// sides, the only interfaces that are not loopback. Waits up to bound for
// v0 to come up. False, with error saying which step failed, otherwise.
bool wireVethPair(NetNamespace &own, NetNamespace &lan, std::chrono::milliseconds bound, QString *error);

} // namespace e2e
