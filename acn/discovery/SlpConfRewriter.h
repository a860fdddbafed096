#pragma once

#include <optional>
#include <string>

// The two settings discovery may write into an SLP agent's slp.conf: the
// scopes and the interfaces it works on.
namespace slpconf {

// Scopes: printable ASCII only, not empty.
bool IsValidScopes(const std::string &scopes);
// Interfaces: dotted quads joined by ",".
bool IsValidInterfaces(const std::string &interfaces);

// The file's text with the requested settings in place: a line that is not
// a comment (";" or "#" first) and holds "=" is replaced when it names a
// requested setting; every other line is kept whole, whatever its length. A
// requested setting that had no line is appended. Every line ends in "\n".
std::string Rewrite(const std::string &text, const std::optional<std::string> &scopes,
                    const std::optional<std::string> &interfaces);

// Rewrites folder/slp.conf in place (old text kept as slp.conf.old). False,
// with the file unchanged, for an empty folder, a value that is not valid,
// a file that cannot be read, or a failed write.
bool UpdateFile(const std::string &folder, const char *scopes, const char *interfaces);

} // namespace slpconf
