#include "acn/dmp/IDMPBlockSink.h"

IDMPBlockSink::~IDMPBlockSink() = default;
