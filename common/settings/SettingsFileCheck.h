#pragma once

#include <QString>

// QSettings reads a file it cannot open, or one that is not text, as an
// empty store without a word, so a timeout or a port the administrator set
// would silently not apply. Both programs ask here first and say so once.
namespace vesk::settingsstore {

// Why the settings file at path cannot be read ("a directory", "not a text
// file", or why it cannot be opened), or an empty string when it can. A file
// that does not exist can: it simply holds no settings.
QString unreadableReason(const QString &path);

// The one warning line for it: prefix (the program's own, "VESK: " or
// "veskconfig: "), the file, the reason, and that the defaults apply.
QString unreadableWarning(const QString &prefix, const QString &path, const QString &reason);

} // namespace vesk::settingsstore
