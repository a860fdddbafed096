#include "acn/base/AddressText.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

int ParseAddressText(int family, const char *text, std::uint8_t *out)
{
    int hostFamily;
    std::size_t size;
    if (family == kAddressFamilyIPv4) {
        hostFamily = AF_INET;
        size = 4;
    } else if (family == kAddressFamilyIPv6) {
        hostFamily = AF_INET6;
        size = 16;
    } else {
        errno = EAFNOSUPPORT;
        return -1;
    }
    if (!text || !out)
        return 0;
    // Converted aside first: the contract leaves out untouched on failure,
    // which inet_pton alone does not promise.
    std::uint8_t bytes[16];
    const int result = inet_pton(hostFamily, text, bytes);
    if (result != 1)
        return 0;
    std::memcpy(out, bytes, size);
    return 1;
}
