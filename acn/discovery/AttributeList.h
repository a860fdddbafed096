#pragma once

#include "acn/base/CID.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class ComponentCache;

// Discovery's attribute lists: "(cid=...),(acn-fctn=...)" and the rest, as
// published for a local component and as received from peers.
namespace attributes {

// The characters a list is built into at most, and the buffer it needs.
constexpr std::size_t kListBufferSize = 1200;
constexpr std::size_t kMaxListChars = kListBufferSize - 1;

// Writes the list of the handle's component into buffer (size characters
// with the NUL) and returns its length: 0 when the handle has no entry, -1
// when even the cid, fctn or uacn item does not fit. Any other item is
// left out whole when it does not fit, so the list stays well formed.
// Needs the cache lock, shared at least.
int BuildAttributeList(const ComponentCache &cache, std::uint32_t handle, char *buffer, std::size_t size);

// Enters what a received list says into the cache. A list with an item
// lacking "=" or ")", a zero CID, or the CID of a local component is
// dropped whole (no peer may rewrite what this system publishes). Needs
// the exclusive cache lock.
void ParseAttributeList(ComponentCache &cache, const std::string &text);

// One protocol's values of a received list: one candidate address per
// interface (one on a directly attached subnet beats one reached through
// the default interface), each entered as Discovered.
void AddFromAttributes(ComponentCache &cache, const CID &cid, const char *fctn, const char *uacn,
                       std::uint32_t protocol, const std::string &values, const char *deviceDescription,
                       const std::map<std::string, std::string> &extras);

} // namespace attributes
