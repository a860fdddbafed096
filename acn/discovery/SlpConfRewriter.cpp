#include "acn/discovery/SlpConfRewriter.h"

#include "acn/base/AddressText.h"
#include "platform/FileReplace.h"

#include <fstream>
#include <sstream>

namespace slpconf {

namespace {

constexpr const char *kScopesKey = "net.slp.useScopes";
constexpr const char *kInterfacesKey = "net.slp.interfaces";

} // namespace

bool IsValidScopes(const std::string &scopes)
{
    if (scopes.empty())
        return false;
    for (char c : scopes)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

bool IsValidInterfaces(const std::string &interfaces)
{
    if (interfaces.empty())
        return false;
    std::size_t start = 0;
    while (start <= interfaces.size()) {
        std::size_t end = interfaces.find(',', start);
        if (end == std::string::npos)
            end = interfaces.size();
        std::uint8_t bytes[4];
        const std::string quad = interfaces.substr(start, end - start);
        if (ParseAddressText(kAddressFamilyIPv4, quad.c_str(), bytes) != 1)
            return false;
        start = end + 1;
    }
    return true;
}

std::string Rewrite(const std::string &text, const std::optional<std::string> &scopes,
                    const std::optional<std::string> &interfaces)
{
    std::string out;
    bool scopesWritten = false;
    bool interfacesWritten = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const bool setting = !line.empty() && line[0] != ';' && line[0] != '#' && line.find('=') != std::string::npos;
        if (setting && scopes && line.find(kScopesKey) != std::string::npos) {
            line = std::string(kScopesKey) + " = " + *scopes;
            scopesWritten = true;
        } else if (setting && interfaces && line.find(kInterfacesKey) != std::string::npos) {
            line = std::string(kInterfacesKey) + " = " + *interfaces;
            interfacesWritten = true;
        }
        out += line + "\n";
    }
    if (scopes && !scopesWritten)
        out += std::string(kScopesKey) + " = " + *scopes + "\n";
    if (interfaces && !interfacesWritten)
        out += std::string(kInterfacesKey) + " = " + *interfaces + "\n";
    return out;
}

bool UpdateFile(const std::string &folder, const char *scopes, const char *interfaces)
{
    if (folder.empty())
        return false;
    std::optional<std::string> newScopes;
    std::optional<std::string> newInterfaces;
    if (scopes) {
        newScopes = scopes;
        if (!IsValidScopes(*newScopes))
            return false;
    }
    if (interfaces) {
        newInterfaces = interfaces;
        if (!IsValidInterfaces(*newInterfaces))
            return false;
    }
    const std::string path = folder + "/slp.conf";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return false;
    return platform::ReplaceFile(path, Rewrite(text.str(), newScopes, newInterfaces), ".old");
}

} // namespace slpconf
