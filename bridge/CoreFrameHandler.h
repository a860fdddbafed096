#pragma once

#include "bridge/BridgeFrames.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <string_view>

class BridgedReceivers;
class CPortableDeviceList;
class CoreLink;
class IDMP;
class PropertyCommandPendingList;
class PropertyTable;
struct PendingRequest;
struct ReceiverModel;

// What the frame handler asks of the bridge's component: the steps of a
// reply that register, unregister or answer as a component, and the scan.
// Every call comes on the link's receiver thread with the device lock held
// for writing.
class IBridgeComponent
{
public:
    virtual ~IBridgeComponent() = default;
    // DMP, for answers and events; null before the start.
    virtual IDMP *ComponentDMP() const = 0;
    // The bridge's own component: requests filed under it are the bridge's
    // own questions (a receiver's band), answered to nobody.
    virtual std::uint32_t OwnHandle() const = 0;
    // A queried receiver's model: its component is registered and it is
    // bridged. The device lock may be given up for a while; it is held
    // again on return.
    virtual void AddDiscoveredDevice(std::uint32_t veskId, const ReceiverModel &model) = 0;
    // Takes a receiver down.
    virtual void RemoveBridgedDevice(std::uint32_t handle, std::uint32_t veskId) = 0;
    // A "SCAN" or "RFLEVEL" text (normalised; body follows "* "); false
    // when the scan could not take it.
    virtual bool ProcessReplyForScanMessages(std::string_view text, std::string_view body,
                                             std::uint32_t veskId) = 0;
};

// What the bridge does with the frames of the core: the device lists decide
// which receivers are asked for their model and which are taken down; a
// receiver's texts answer the GETs and SETs filed for it, become events for
// its subscribers (NOTE, UPDATE, REPORT, SAMPLE) or go to the scan. Runs on
// the link's receiver thread under the device lock, taken for writing by the
// bridge before it dispatches; it takes the pending commands' lock and the
// device sessions' after it, as every holder of the device lock does.
class CoreFrameHandler : public ICoreFrameHandler
{
public:
    // The receiver properties the bridge asks for itself on bridging.
    static constexpr std::uint32_t kFreqBand = 0x01070003;
    static constexpr std::uint32_t kBandLimits = 0x01070020;

    CoreFrameHandler(IBridgeComponent &component, BridgedReceivers &receivers, CoreLink &link,
                     PropertyCommandPendingList &pending, CPortableDeviceList &sessions,
                     PropertyTable &properties);
    CoreFrameHandler(const CoreFrameHandler &) = delete;
    CoreFrameHandler &operator=(const CoreFrameHandler &) = delete;

    void ProcessDeviceList(const VeskHeader &header, const QByteArray &datagram) override;
    void ProcessAsciiMsgReceived(const VeskHeader &header, const QByteArray &datagram) override;

    // Sends the channel's meter command again, at its kept rate, when the
    // pending commands hold a meter subscription the receiver dropped.
    void RestartMetering(std::uint32_t veskId, int channel);

    // Set on the link's thread when a list names another bridge, read once
    // per tick by the agent.
    bool IsOtherBridgeSeen() const { return m_otherBridgeSeen.load(); }

private:
    // A first MODEL_NAME report (body: the text after "* ").
    void ProcessVeskModelNameResponse(std::uint32_t veskId, std::string_view body);
    // The answer to a GET the bridge filed for itself.
    void ProcessBandReply(const ::PendingRequest &request, std::string_view text,
                          std::uint32_t veskId, const std::uint8_t *value, std::uint32_t size);
    // A REPORT answering pending GETs; text normalised, with "* ".
    bool SendReplyForGetCommands(std::string_view text, std::uint32_t veskId);
    // Events for the subscribers a NOTE, UPDATE or REPORT concerns, and a
    // NOTE's acknowledgement; true when subscribers were found and served.
    bool SendReplyForUpdateCommands(std::string_view text, std::uint32_t veskId);
    // Meter events from a SAMPLE; text normalised, with "* ".
    bool SendReplyForMeterCommands(std::string_view text, std::uint32_t veskId);
    // A REPORT confirming a pending SET; text normalised, with "* ".
    bool SendReplyForSetCommands(std::string_view text, std::uint32_t veskId);

    IBridgeComponent &m_component;
    BridgedReceivers &m_receivers;
    CoreLink &m_link;
    PropertyCommandPendingList &m_pending;
    CPortableDeviceList &m_sessions;
    PropertyTable &m_properties;
    std::atomic<bool> m_otherBridgeSeen{false};
};
