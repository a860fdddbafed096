// One input is a family byte followed by an address text. The text goes
// through CIPAddr::FromText, whose result must survive ToText with port and
// interface and a second FromText, and through ParseAddressText, which must
// agree with the C library's inet_pton for families 2 and 23 and refuse
// every other family without writing.

#include "fuzz/FuzzCheck.h"

#include "acn/base/AddressText.h"
#include "acn/base/CIPAddr.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool IsMappedIPv4(const std::uint8_t *a)
{
    for (int i = 0; i < 10; ++i) {
        if (a[i] != 0)
            return false;
    }
    return a[10] == 0xFF && a[11] == 0xFF;
}

void CheckCIPAddr(const char *text, std::size_t length)
{
    CIPAddr addr;
    addr.FromText(text, length);
    const std::string printed = addr.ToText(true, true);
    FUZZ_CHECK(!printed.empty() && printed.size() < CIPAddr::kMaxTextSize);

    const CIPAddr back(printed);
    FUZZ_CHECK(back.ToText(true, true) == printed);
    FUZZ_CHECK(back.GetPort() == addr.GetPort());
    FUZZ_CHECK(back.GetInterface() == addr.GetInterface());
    if (IsMappedIPv4(addr.GetAddressBytes())) {
        // A mapped address prints as dotted IPv4, which reads back in the
        // compatible form: the same IPv4 address, stored the other way.
        FUZZ_CHECK(back.IsIPv4() && back.GetIPv4() == addr.GetIPv4());
    } else {
        FUZZ_CHECK(back == addr);
    }
}

void CheckParse(int family, const std::string &text)
{
    std::uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    errno = 0;
    const int result = ParseAddressText(family, text.c_str(), out);

    int hostFamily = -1;
    std::size_t size = 0;
    if (family == kAddressFamilyIPv4) {
        hostFamily = AF_INET;
        size = 4;
    } else if (family == kAddressFamilyIPv6) {
        hostFamily = AF_INET6;
        size = 16;
    }
    if (hostFamily < 0) {
        FUZZ_CHECK(result == -1 && errno == EAFNOSUPPORT);
        for (std::uint8_t b : out)
            FUZZ_CHECK(b == 0xAA);
        return;
    }
    std::uint8_t expected[16];
    const int expectedResult = inet_pton(hostFamily, text.c_str(), expected);
    FUZZ_CHECK(result == expectedResult);
    for (std::size_t i = 0; i < sizeof out; ++i) {
        if (result == 1 && i < size)
            FUZZ_CHECK(out[i] == expected[i]);
        else
            FUZZ_CHECK(out[i] == 0xAA);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int family = data[0];
    const char *text = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;

    CheckCIPAddr(text, length);
    // inet_pton reads a C string: it sees the text up to its first NUL.
    CheckParse(family, std::string(text, length));
    return 0;
}
