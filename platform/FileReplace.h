#pragma once

#include <string>

namespace platform {

// Replaces the file at path with contents so that a reader sees the old
// file or the new one whole, never a mix, even across a crash: the new
// text goes to a temporary file beside it (mode 0644), is synced, and is
// renamed over path; the folder is synced after. With backupSuffix, the
// old file stays reachable as path + backupSuffix (a hard link, refreshed).
// False on any failure, with the temporary file removed and path as it was.
bool ReplaceFile(const std::string &path, const std::string &contents, const std::string &backupSuffix = {});

} // namespace platform
