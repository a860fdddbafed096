#pragma once

#include "bridge/BridgeFrames.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class IVeskBridge;
class VeskInteractor;

// The bridge's client end of the core's proxy link: it owns the link (or,
// in tests and fuzzing, a writer that takes the frames instead) and builds
// every frame the bridge sends, each with the bridge's own Vesk id as srcid.
// It holds no lock: the link queues frames from any thread, and the writer
// and the settings are set before the bridge starts.
class CoreLink
{
public:
    using FrameWriter = std::function<void(const BridgeFrame &frame)>;

    CoreLink();
    // Closes the link.
    ~CoreLink();
    CoreLink(const CoreLink &) = delete;
    CoreLink &operator=(const CoreLink &) = delete;

    // --- set before Open --------------------------------------------------------
    void SetOwnVeskId(std::uint32_t id) { m_ownVeskId = id; }
    std::uint32_t OwnVeskId() const { return m_ownVeskId; }
    // The core's proxy link port on 127.0.0.1.
    void SetProxyPort(quint16 port) { m_proxyPort = port; }
    // Where frames go instead of the link.
    void SetFrameWriter(FrameWriter writer) { m_writer = std::move(writer); }
    // The link, owned; null closes the one there is.
    void SetInteractor(std::unique_ptr<VeskInteractor> interactor);
    VeskInteractor *Interactor() const { return m_interactor.get(); }

    // Opens the link to the core, whose frames go to bridge on the link's
    // receiver thread, unless a link or a frame writer is there already.
    void Open(IVeskBridge *bridge);
    // Once this returns no frame from the core reaches the bridge.
    void Close();

    // --- frames to the core (any thread) ---------------------------------------
    // Goes to the writer if there is one, else to the link; lost without
    // either.
    void SendFrame(const QByteArray &payload, quint16 trId, quint16 protId, std::uint32_t destId);
    // A PROT_ASCII frame to the receiver veskId (Latin-1, no terminator).
    void SendAsciiCommand(std::uint32_t veskId, std::string_view text);
    void SendLinkInfo();
    void RequestDeviceList();
    // In mode 6 the core quits on it.
    void TerminateApp();
    // Makes the receiver restart; the transaction id is random.
    void SendReboot(std::uint32_t receiverId);

private:
    std::unique_ptr<VeskInteractor> m_interactor;
    FrameWriter m_writer;
    std::uint32_t m_ownVeskId = 0;
    quint16 m_proxyPort = 0;
};
