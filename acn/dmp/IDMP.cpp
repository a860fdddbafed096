#include "acn/dmp/IDMP.h"

IDMP::~IDMP() = default;
IDMPNotify::~IDMPNotify() = default;
IDMPProxyNotify::~IDMPProxyNotify() = default;
