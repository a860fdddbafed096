#pragma once

namespace vesk {

// The process-wide "--debug" switch: set once during start-up, read after.
bool debugEnabled();
void setDebugEnabled(bool on);

} // namespace vesk
