#pragma once

#include "VeskMessage/VeskHeader.h"

#include <QByteArray>

#include <cstdint>
#include <string_view>

// Defined in bridge/PendingRequest.h; only passed through here.
struct PendingRequest;

// What the bridge's building blocks (the link to the core, the property
// tables, the scan state) ask of the bridge component. They hold this
// interface rather than the component, so each of them is built and tested
// on its own and the component's device lock stays the component's affair.
class IVeskBridge
{
public:
    virtual ~IVeskBridge() = default;

    // Every frame from the core whose header checksum holds; datagram is the
    // whole frame, header included. Called on the link's receiver thread.
    virtual void ReceivePacket_interactor(const VeskHeader &header, const QByteArray &datagram) = 0;

    // Sends text (Latin-1, no terminator) as a PROT_ASCII frame to the
    // receiver veskId.
    virtual void SendAsciiCommand(std::uint32_t veskId, std::string_view text) = 0;

    // True when frequencyKHz lies in one of veskId's bands on the 25 kHz
    // raster; a refusal has been logged by the bridge.
    virtual bool CheckPrimaryFrequencyLimits(std::uint32_t veskId, std::uint32_t frequencyKHz) = 0;

    // A DMP event for one filed request on its receiver's event session.
    virtual void GenerateEvent(const PendingRequest &request) = 0;
};
