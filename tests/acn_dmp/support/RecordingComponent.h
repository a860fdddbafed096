#pragma once

#include "acn/dmp/IDMP.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A component for proxy tests: answers value sizes from a property table
// (address -> type and size) and records every call its proxy makes, with
// the thread it came on.
class RecordingComponent : public IDMPNotify, public IDMPProxyNotify
{
public:
    struct Call
    {
        std::uint8_t vector; // 0 for EndOfBatch
        CSDTSessionID session;
        std::uint32_t handle;
        DMPAddress address;
        std::vector<std::uint8_t> data;
        bool reliable;
        std::thread::id thread;

        // "v<vector> <address>" and the data in hex when there is any;
        // "end <handle>" for EndOfBatch.
        std::string Text() const;
    };

    struct Property
    {
        std::uint32_t dataType;
        std::uint32_t size;
    };

    // Every address from first, count of them, stepping by increment.
    void AddProperties(std::uint32_t first, std::uint32_t count, std::uint32_t increment,
                       Property property);
    // The size of every address the table does not list.
    void SetDefaultProperty(Property property);

    std::vector<Call> TakeCalls();
    std::vector<std::string> TakeTexts();
    std::size_t CallCount();

    // Called at the end of each batch, on the proxy's thread.
    std::function<void(const CSDTSessionID &, std::uint32_t)> onEndOfBatch;
    // Count only, keep nothing: for benchmarks and the fuzzer.
    bool countOnly = false;

    // IDMPNotify
    void GetPropFail(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a, std::uint32_t n,
                     const std::uint8_t *d, bool r) override { Add(9, s, h, a, n, d, r); }
    void GetPropSucceed(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a, std::uint32_t n,
                        const std::uint8_t *d, bool r) override { Add(3, s, h, a, n, d, r); }
    void SetPropFail(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a, std::uint32_t n,
                     const std::uint8_t *d, bool r) override { Add(10, s, h, a, n, d, r); }
    void SubscribeSucceed(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a) override
    { Add(12, s, h, a, 0, nullptr, false); }
    void SubscribeReject(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a, std::uint32_t n,
                         const std::uint8_t *d) override { Add(13, s, h, a, n, d, false); }
    void Event(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a, std::uint32_t n,
               const std::uint8_t *d, bool r) override { Add(4, s, h, a, n, d, r); }
    void AllocMapReply(const CSDTSessionID &s, std::uint32_t h, std::uint32_t n,
                       const std::uint8_t *d) override { Add(15, s, h, DMPAddress(), n, d, false); }
    void MapPropFail(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a, std::uint32_t n,
                     const std::uint8_t *d) override { Add(11, s, h, a, n, d, false); }
    void PacketArrived(ISDTProtocolNotify::IPacketRef *) override {}
    void GetPropRequest(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a, bool r) override
    { Add(1, s, h, a, 0, nullptr, r); }
    void SetPropRequest(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a, std::uint32_t n,
                        const std::uint8_t *d, bool r) override { Add(2, s, h, a, n, d, r); }
    void SubscribeRequest(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a) override
    { Add(7, s, h, a, 0, nullptr, false); }
    void UnsubscribeRequest(const CSDTSessionID &s, std::uint32_t h, const DMPAddress &a) override
    { Add(8, s, h, a, 0, nullptr, false); }
    void AllocMapRequest(const CSDTSessionID &s, std::uint32_t sender, std::uint32_t) override
    { Add(14, s, sender, DMPAddress(), 0, nullptr, false); }
    void DeallocMapRequest(const CSDTSessionID &s, std::uint32_t sender) override
    { Add(16, s, sender, DMPAddress(), 0, nullptr, false); }
    void MapPropRequest(const CSDTSessionID &s, std::uint32_t sender, std::uint32_t,
                        const DMPAddress &a, std::uint32_t n, const std::uint8_t *d) override
    { Add(5, s, sender, a, n, d, false); }
    void UnMapPropRequest(const CSDTSessionID &s, std::uint32_t sender, const DMPAddress &a) override
    { Add(6, s, sender, a, 0, nullptr, false); }

    // IDMPProxyNotify
    bool QueryProxyFlag(std::uint32_t) override { return false; }
    bool QueryComponentFlag(std::uint32_t, std::uint32_t) override { return false; }
    bool FillAddressReasons(std::uint32_t, const DMPAddress &, std::uint8_t *) override { return false; }
    std::uint32_t GetVirtualAddressCount(std::uint32_t) override { return 0; }
    std::uint32_t GetPropertySize(std::uint32_t handle, const DMPAddress &address,
                                  std::uint32_t &dataType) override;
    std::uint32_t GetPropertySizeRange(std::uint32_t, const DMPAddress &, std::uint32_t &dataType,
                                       std::uint32_t &itemCount) override
    {
        dataType = 0;
        itemCount = 0;
        return 0xFFFFFFFF;
    }
    void EndOfBatch(const CSDTSessionID &session, std::uint32_t local) override;

private:
    void Add(std::uint8_t vector, const CSDTSessionID &session, std::uint32_t handle,
             const DMPAddress &address, std::uint32_t size, const std::uint8_t *data, bool reliable);

    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::size_t m_count = 0;
    std::map<std::uint32_t, Property> m_properties;
    Property m_default{0, 0};
};
