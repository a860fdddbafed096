#include "platform/netif/NetFiles.h"

#include "platform/netif/Interfaces.h"
#include "platform/netif/NetInterfaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace platform::netif {

namespace {

// 9999-12-31T23:59:59Z: the last second a four-digit year can name.
constexpr UnixTime kLastTime = 253402300799;
// A lease time of all ones means the lease never ends.
constexpr std::uint64_t kInfiniteLease = 0xFFFFFFFFu;
// Bounds the work one enumeration can be made to do by a crowded directory.
constexpr std::size_t kMaxDirectoryEntries = 4096;

bool inTimeRange(UnixTime t)
{
    return t >= 0 && t <= kLastTime;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

// Digits only (no sign, no blanks), at most maxDigits of them, value <= max.
std::optional<std::uint64_t> parseUnsigned(std::string_view s, int base, std::size_t maxDigits,
                                           std::uint64_t max)
{
    if (s.empty() || s.size() > maxDigits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const int d = digitValue(c, base);
        if (d < 0)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (value > max)
            return std::nullopt;
    }
    return value;
}

// Strict dotted quad, as inet_pton(AF_INET) takes it; host byte order.
std::optional<std::uint32_t> parseIpv4(std::string_view s)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::string_view octet = s.substr(0, dot);
        if (octet.size() > 1 && octet[0] == '0')
            return std::nullopt;
        const auto v = parseUnsigned(octet, 10, 3, 255);
        if (!v)
            return std::nullopt;
        address = (address << 8) | static_cast<std::uint32_t>(*v);
        s.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return address;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned daysInMonth(unsigned year, unsigned month)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "YYYY/MM/DD" and "HH:MM:SS", in UTC as dhclient writes them.
std::optional<UnixTime> parseDhclientDate(std::string_view date, std::string_view time)
{
    if (date.size() != 10 || date[4] != '/' || date[7] != '/' || time.size() != 8 ||
        time[2] != ':' || time[5] != ':')
        return std::nullopt;
    const auto year = parseUnsigned(date.substr(0, 4), 10, 4, 9999);
    const auto month = parseUnsigned(date.substr(5, 2), 10, 2, 12);
    const auto day = parseUnsigned(date.substr(8, 2), 10, 2, 31);
    const auto hour = parseUnsigned(time.substr(0, 2), 10, 2, 23);
    const auto minute = parseUnsigned(time.substr(3, 2), 10, 2, 59);
    const auto second = parseUnsigned(time.substr(6, 2), 10, 2, 59);
    if (!year || !month || !day || !hour || !minute || !second || *year < 1970 || *month == 0 ||
        *day == 0 ||
        *day > daysInMonth(static_cast<unsigned>(*year), static_cast<unsigned>(*month)))
        return std::nullopt;
    const std::int64_t days =
        daysFromCivil(static_cast<std::int64_t>(*year), static_cast<unsigned>(*month),
                      static_cast<unsigned>(*day));
    return days * 86400 + static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second);
}

// --- dhclient's lease language -------------------------------------------

struct Token
{
    enum Kind
    {
        Word,
        String,
        Open,
        Close,
        Semi,
        End,
        Bad
    } kind;
    std::string_view text; // raw text; strings without their quotes
};

class Lexer
{
public:
    explicit Lexer(std::string_view text) : m_text(text) {}

    Token next()
    {
        for (;;) {
            while (m_pos < m_text.size() && isBlank(m_text[m_pos]))
                ++m_pos;
            if (m_pos >= m_text.size())
                return {Token::End, {}};
            if (m_text[m_pos] != '#')
                break;
            const std::size_t nl = m_text.find('\n', m_pos);
            m_pos = nl == std::string_view::npos ? m_text.size() : nl;
        }
        const char c = m_text[m_pos];
        switch (c) {
        case '{':
            ++m_pos;
            return {Token::Open, {}};
        case '}':
            ++m_pos;
            return {Token::Close, {}};
        case ';':
            ++m_pos;
            return {Token::Semi, {}};
        case '"':
            return quoted();
        default:
            break;
        }
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && !isBlank(m_text[m_pos]) &&
               std::string_view("{};\"").find(m_text[m_pos]) == std::string_view::npos)
            ++m_pos;
        return {Token::Word, m_text.substr(start, m_pos - start)};
    }

private:
    Token quoted()
    {
        const std::size_t start = ++m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"')
                return {Token::String, m_text.substr(start, m_pos - 1 - start)};
            if (c == '\\')
                ++m_pos; // the escaped character, even a quote
        }
        return {Token::Bad, {}};
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Collects the words and strings of one statement; returns what ended it.
Token::Kind readStatement(Lexer &lexer, std::vector<Token> &tokens)
{
    tokens.clear();
    for (;;) {
        const Token t = lexer.next();
        if (t.kind == Token::Word || t.kind == Token::String)
            tokens.push_back(t);
        else
            return t.kind;
    }
}

// Skips a block whose '{' was just read; false when the text ends inside it.
bool skipBlock(Lexer &lexer)
{
    std::size_t depth = 1;
    for (;;) {
        switch (lexer.next().kind) {
        case Token::Open:
            ++depth;
            break;
        case Token::Close:
            if (--depth == 0)
                return true;
            break;
        case Token::End:
        case Token::Bad:
            return false;
        default:
            break;
        }
    }
}

bool isWord(const Token &t, std::string_view word)
{
    return t.kind == Token::Word && t.text == word;
}

std::optional<UnixTime> parseExpiry(const std::vector<Token> &s)
{
    if (s.size() == 3 && isWord(s[1], "epoch") && s[2].kind == Token::Word) {
        const auto t = parseUnsigned(s[2].text, 10, 12, static_cast<std::uint64_t>(kLastTime));
        return t ? std::optional<UnixTime>(static_cast<UnixTime>(*t)) : std::nullopt;
    }
    // "<weekday> YYYY/MM/DD HH:MM:SS"; "never" and anything else: no end.
    if (s.size() == 4 && s[1].kind == Token::Word && parseUnsigned(s[1].text, 10, 1, 6) &&
        s[2].kind == Token::Word && s[3].kind == Token::Word)
        return parseDhclientDate(s[2].text, s[3].text);
    return std::nullopt;
}

struct BlockState
{
    DhclientLease result;
    std::optional<UnixTime> expiry;
    std::optional<std::uint64_t> leaseTime;
};

void applyStatement(const std::vector<Token> &s, BlockState &state)
{
    if (s.empty())
        return;
    if (isWord(s[0], "interface") && s.size() == 2 && s[1].kind == Token::String) {
        state.result.interface = std::string(s[1].text);
    } else if (isWord(s[0], "expire")) {
        state.expiry = parseExpiry(s);
    } else if (isWord(s[0], "option") && s.size() == 3 && s[2].kind == Token::Word) {
        const std::string_view value = s[2].text;
        if (isWord(s[1], "dhcp-server-identifier"))
            state.result.lease.server = parseIpv4(value);
        else if (isWord(s[1], "routers"))
            state.result.lease.router = parseIpv4(value.substr(0, value.find(',')));
        else if (isWord(s[1], "dhcp-lease-time"))
            state.leaseTime = parseUnsigned(value, 10, 10, kInfiniteLease);
    }
}

// Parses the inside of a "lease {" block; empty when the text ends first.
std::optional<DhclientLease> parseLeaseBlock(Lexer &lexer)
{
    BlockState state;
    std::vector<Token> tokens;
    for (;;) {
        switch (readStatement(lexer, tokens)) {
        case Token::Semi:
            applyStatement(tokens, state);
            break;
        case Token::Open:
            if (!skipBlock(lexer))
                return std::nullopt;
            break;
        case Token::Close: {
            DhcpLease &lease = state.result.lease;
            lease.terminates = state.expiry;
            if (state.expiry && state.leaseTime && *state.leaseTime != kInfiniteLease &&
                static_cast<std::uint64_t>(*state.expiry) >= *state.leaseTime)
                lease.obtained = *state.expiry - static_cast<UnixTime>(*state.leaseTime);
            return state.result;
        }
        default:
            return std::nullopt;
        }
    }
}

// --- files under the root --------------------------------------------------

std::string underRoot(const std::string &root, std::string_view relative)
{
    std::string path = root.empty() ? std::string("/") : root;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.back() != '/')
        path += '/';
    path += relative;
    return path;
}

std::vector<std::string> listDirectory(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (names.size() == kMaxDirectoryEntries)
            break;
        names.emplace_back(name);
    }
    closedir(dir);
    // readdir order depends on the file system; ties between leases must not.
    std::sort(names.begin(), names.end());
    return names;
}

bool isUuid(std::string_view s)
{
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : digitValue(s[i], 16) < 0)
            return false;
    }
    return true;
}

// "<client>-<uuid>-<ifname>.lease", NetworkManager's per-connection name.
// The uuid has a fixed shape, so an interface "lan" never takes the lease of
// "br-lan".
bool isNetworkManagerLeaseOf(std::string_view file, std::string_view client,
                             std::string_view ifname)
{
    const std::string_view suffix(".lease");
    if (file.size() != client.size() + 1 + 36 + 1 + ifname.size() + suffix.size())
        return false;
    if (!startsWith(file, client) || file[client.size()] != '-')
        return false;
    file.remove_prefix(client.size() + 1);
    return isUuid(file.substr(0, 36)) && file[36] == '-' &&
           file.substr(37, ifname.size()) == ifname && endsWith(file, suffix);
}

class LeaseChooser
{
public:
    void consider(const DhcpLease &lease)
    {
        const auto rank = [](const DhcpLease &l) {
            return l.terminates.value_or(std::numeric_limits<UnixTime>::min());
        };
        if (!m_best || rank(lease) >= rank(*m_best))
            m_best = lease;
    }
    void considerDhclient(std::string_view text, const std::string &ifname, bool fileIsOwn)
    {
        for (const DhclientLease &block : parseDhclientLeases(text)) {
            if (block.interface ? *block.interface == ifname : fileIsOwn)
                consider(block.lease);
        }
    }
    const std::optional<DhcpLease> &best() const { return m_best; }

private:
    std::optional<DhcpLease> m_best;
};

} // namespace

std::optional<FileData> readCappedFile(const std::string &path)
{
    // O_NONBLOCK: a FIFO planted where a lease belongs must not hang us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    FileData data;
    data.modified = st.st_mtim.tv_sec;
    // procfs and sysfs report sizes unrelated to their content: read to EOF.
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || data.text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::vector<std::string_view> completeLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos;
         nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::optional<std::uint32_t> parseDefaultGateway(std::string_view routeText,
                                                 std::string_view ifname)
{
    return FindDefaultRoutes(ParseRouteTable(routeText)).GatewayOf(ifname);
}

std::vector<DhclientLease> parseDhclientLeases(std::string_view text)
{
    std::vector<DhclientLease> leases;
    Lexer lexer(text);
    std::vector<Token> tokens;
    for (;;) {
        switch (readStatement(lexer, tokens)) {
        case Token::Semi:
        case Token::Close: // a stray '}' at the top: nothing to close
            break;
        case Token::Open:
            if (tokens.size() == 1 && isWord(tokens[0], "lease")) {
                auto lease = parseLeaseBlock(lexer);
                if (!lease)
                    return leases;
                leases.push_back(std::move(*lease));
            } else if (!skipBlock(lexer)) {
                return leases;
            }
            break;
        default:
            return leases;
        }
    }
}

std::optional<DhcpLease> parseKeyValueLease(std::string_view text, std::optional<UnixTime> modified)
{
    std::optional<std::uint32_t> address;
    std::optional<std::uint64_t> lifetime;
    DhcpLease lease;
    for (const std::string_view line : completeLines(text)) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "ADDRESS")
            address = parseIpv4(value);
        else if (key == "SERVER_ADDRESS")
            lease.server = parseIpv4(value);
        else if (key == "ROUTER")
            lease.router = parseIpv4(value.substr(0, value.find(' ')));
        else if (key == "LIFETIME")
            lifetime = parseUnsigned(value, 10, 10, kInfiniteLease);
    }
    if (!address)
        return std::nullopt;
    if (modified && inTimeRange(*modified)) {
        lease.obtained = *modified;
        if (lifetime && *lifetime != kInfiniteLease &&
            inTimeRange(*modified + static_cast<UnixTime>(*lifetime)))
            lease.terminates = *modified + static_cast<UnixTime>(*lifetime);
    }
    return lease;
}

std::optional<std::string> parseUdevModel(std::string_view text)
{
    std::optional<std::string_view> fromDatabase;
    std::optional<std::string_view> model;
    for (const std::string_view line : completeLines(text)) {
        const bool hasControl = std::any_of(line.begin(), line.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        });
        if (hasControl)
            continue;
        const std::string_view dbKey("E:ID_MODEL_FROM_DATABASE=");
        const std::string_view modelKey("E:ID_MODEL=");
        if (startsWith(line, dbKey) && line.size() > dbKey.size())
            fromDatabase = line.substr(dbKey.size());
        else if (startsWith(line, modelKey) && line.size() > modelKey.size())
            model = line.substr(modelKey.size());
    }
    if (fromDatabase)
        return std::string(*fromDatabase);
    if (model)
        return std::string(*model);
    return std::nullopt;
}

std::optional<int> parseSysfsInt(std::string_view text)
{
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    text.remove_suffix(1);
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    const auto value = parseUnsigned(text, 10, 10, std::numeric_limits<int>::max());
    if (!value)
        return std::nullopt;
    return negative ? -static_cast<int>(*value) : static_cast<int>(*value);
}

std::optional<int> readInterfaceType(const std::string &root, const std::string &ifname)
{
    if (!isSafeInterfaceName(ifname))
        return std::nullopt;
    const auto file = readCappedFile(underRoot(root, "sys/class/net/" + ifname + "/type"));
    return file ? parseSysfsInt(file->text) : std::nullopt;
}

std::vector<RouteRow> readRouteTable(const std::string &root)
{
    auto file = readCappedFile(underRoot(root, "proc/thread-self/net/route"));
    if (!file)
        file = readCappedFile(underRoot(root, "proc/net/route"));
    return file ? ParseRouteTable(file->text) : std::vector<RouteRow>();
}

std::optional<std::string> readUdevModel(const std::string &root, unsigned ifindex)
{
    if (ifindex == 0)
        return std::nullopt;
    const auto file = readCappedFile(underRoot(root, "run/udev/data/n" + std::to_string(ifindex)));
    return file ? parseUdevModel(file->text) : std::nullopt;
}

std::optional<DhcpLease> findDhcpLease(const std::string &root, const std::string &ifname,
                                       unsigned ifindex)
{
    if (!isSafeInterfaceName(ifname))
        return std::nullopt;
    LeaseChooser chooser;

    const std::string dhclientDir = underRoot(root, "var/lib/dhcp");
    for (const std::string &name : listDirectory(dhclientDir)) {
        if (!startsWith(name, "dhclient") || startsWith(name, "dhclient6") ||
            !endsWith(name, ".leases"))
            continue;
        if (const auto file = readCappedFile(dhclientDir + "/" + name)) {
            const bool own = name == "dhclient." + ifname + ".leases" ||
                             name == "dhclient-" + ifname + ".leases";
            chooser.considerDhclient(file->text, ifname, own);
        }
    }

    const std::string nmDir = underRoot(root, "var/lib/NetworkManager");
    for (const std::string &name : listDirectory(nmDir)) {
        if (!endsWith(name, ".lease") || startsWith(name, "internal6-") ||
            startsWith(name, "dhclient6-"))
            continue;
        const bool internal = startsWith(name, "internal-");
        // Key-value leases do not say whose they are: only the name tells.
        if (internal && !isNetworkManagerLeaseOf(name, "internal", ifname))
            continue;
        const auto file = readCappedFile(nmDir + "/" + name);
        if (!file)
            continue;
        if (internal) {
            if (const auto lease = parseKeyValueLease(file->text, file->modified))
                chooser.consider(*lease);
        } else {
            chooser.considerDhclient(file->text, ifname,
                                     isNetworkManagerLeaseOf(name, "dhclient", ifname));
        }
    }

    const auto networkd = ifindex == 0
                              ? std::nullopt
                              : readCappedFile(underRoot(root, "run/systemd/netif/leases/" +
                                                                   std::to_string(ifindex)));
    if (networkd) {
        if (const auto lease = parseKeyValueLease(networkd->text, networkd->modified))
            chooser.consider(*lease);
    }
    return chooser.best();
}

} // namespace platform::netif
