#pragma once

#include <cstdint>

// What the component's subscription and session lists share: the context and
// category of their log lines and the wildcard address.
namespace listsupport {

constexpr std::uint32_t kLogContext = 0;
constexpr std::uint32_t kLogCategory = 16;
// An entry keyed address | kWildcardLowBits stands for every address with
// that top nibble.
constexpr std::uint32_t kWildcardLowBits = 0x0FFFFFFF;

} // namespace listsupport
