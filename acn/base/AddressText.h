#pragma once

#include <cstdint>

// Address family numbers as the stack passes them around, independent of the
// host's AF_* values (Linux's AF_INET6 is 10, not 23).
constexpr int kAddressFamilyIPv4 = 2;
constexpr int kAddressFamilyIPv6 = 23;

// Converts a presentation text to network-order address bytes, with the
// standard rules (strict dotted quad without leading zeros; IPv6 groups with
// at most one "::" and an optional dotted tail). Writes 4 bytes for
// kAddressFamilyIPv4, 16 for kAddressFamilyIPv6, and returns 1. Returns 0 for
// a malformed text (or a null pointer) and leaves out untouched. Returns -1
// with errno EAFNOSUPPORT for any other family.
int ParseAddressText(int family, const char *text, std::uint8_t *out);
