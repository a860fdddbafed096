#pragma once

#include "tests/acn_dmp/support/RecordingComponent.h"

// A device component that keeps virtual address maps: its map requests go
// straight to the DMP's Handle* operations (this system's own components
// only log them), and it asks its proxy for room for 16 translated records.
// Properties: u1 at 100 to 102, u2 at 200 and 300. Records every call as
// RecordingComponent does.
class MappingComponent : public RecordingComponent
{
public:
    explicit MappingComponent(IDMP *dmp = nullptr);

    IDMP *dmp;
    // Last results of the Handle* calls, for checks.
    std::uint32_t lastResult = 0;
    // When set, each GET is answered at once with answerValue as a u1.
    bool answerGets = false;
    std::uint8_t answerValue = 0x2A;

    void GetPropRequest(const CSDTSessionID &session, std::uint32_t local,
                        const DMPAddress &address, bool reliable) override;

    void AllocMapRequest(const CSDTSessionID &session, std::uint32_t sender,
                         std::uint32_t local) override;
    void DeallocMapRequest(const CSDTSessionID &session, std::uint32_t sender) override;
    void MapPropRequest(const CSDTSessionID &session, std::uint32_t sender, std::uint32_t local,
                        const DMPAddress &address, std::uint32_t size,
                        const std::uint8_t *data) override;
    void UnMapPropRequest(const CSDTSessionID &session, std::uint32_t sender,
                          const DMPAddress &address) override;
    std::uint32_t GetVirtualAddressCount(std::uint32_t) override { return virtualAddressCount; }
    std::uint32_t virtualAddressCount = 16;
};
