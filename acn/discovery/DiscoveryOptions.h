#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ISlpUserAgent;
class ISupplementalChannel;

// What CreateDiscovery can be given beyond the defaults: the seams to the
// SLP agent and the supplemental channel, the caps that keep a flood of
// announcements from growing the cache or the worker's queue without
// bound, and where slp.conf lives.
struct DiscoveryOptions
{
    // Null: the back-end that does nothing and reports success.
    std::shared_ptr<ISlpUserAgent> slpAgent;
    // Null: the process-wide supplemental channel on UDP port 8427.
    std::shared_ptr<ISupplementalChannel> channel;
    // New remote CIDs beyond this many entries are dropped.
    std::uint32_t maxRemoteEntries = 16384;
    // Items the worker may hold queued; more are dropped.
    std::uint32_t maxQueuedItems = 4096;
    // The folder holding slp.conf; empty: UpdateSlpConf fails.
    std::string slpConfFolder;
};
