#include "tests/acn_dmp/support/MappingComponent.h"

MappingComponent::MappingComponent(IDMP *owner)
    : dmp(owner)
{
    AddProperties(100, 3, 1, {DMPu1int, 1});
    AddProperties(200, 1, 1, {DMPu2int, 2});
    AddProperties(300, 1, 1, {DMPu2int, 2});
}

void MappingComponent::AllocMapRequest(const CSDTSessionID &session, std::uint32_t sender,
                                       std::uint32_t local)
{
    RecordingComponent::AllocMapRequest(session, sender, local);
    if (dmp)
        lastResult = dmp->HandleAllocateMap(session, sender, local);
}

void MappingComponent::DeallocMapRequest(const CSDTSessionID &session, std::uint32_t sender)
{
    RecordingComponent::DeallocMapRequest(session, sender);
    if (dmp)
        lastResult = dmp->HandleDeallocateMap(session, sender);
}

void MappingComponent::MapPropRequest(const CSDTSessionID &session, std::uint32_t sender,
                                      std::uint32_t local, const DMPAddress &address,
                                      std::uint32_t size, const std::uint8_t *data)
{
    RecordingComponent::MapPropRequest(session, sender, local, address, size, data);
    if (dmp)
        lastResult = dmp->HandleMapProperty(session, sender, local, address, size, data);
}

void MappingComponent::UnMapPropRequest(const CSDTSessionID &session, std::uint32_t sender,
                                        const DMPAddress &address)
{
    RecordingComponent::UnMapPropRequest(session, sender, address);
    if (dmp)
        lastResult = dmp->HandleUnMapProperty(session, sender, address);
}

void MappingComponent::GetPropRequest(const CSDTSessionID &session, std::uint32_t local,
                                      const DMPAddress &address, bool reliable)
{
    RecordingComponent::GetPropRequest(session, local, address, reliable);
    if (!answerGets || !dmp)
        return;
    const DMPValueInfo u1{DMPu1int, 1, 1};
    dmp->GetPropertyReply(session, local, address, 1, &answerValue, &u1, true, reliable);
}
