#include "server/FrameTrace.h"

FrameTrace::~FrameTrace() = default;
