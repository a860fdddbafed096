#include "bridge/CoreLink.h"

#include "bridge/BridgeLog.h"
#include "bridge/VeskInteractor.h"

#include <QRandomGenerator>

namespace {

using namespace BridgeLog;

} // namespace

CoreLink::CoreLink() = default;

CoreLink::~CoreLink()
{
    Close();
}

void CoreLink::SetInteractor(std::unique_ptr<VeskInteractor> interactor)
{
    m_interactor = std::move(interactor);
}

void CoreLink::Open(IVeskBridge *bridge)
{
    if (m_writer || m_interactor)
        return;
    m_interactor = std::make_unique<VeskInteractor>(bridge, m_proxyPort);
    m_interactor->connectToServer();
}

void CoreLink::Close()
{
    m_interactor.reset();
}

void CoreLink::SendFrame(const QByteArray &payload, quint16 trId, quint16 protId,
                         std::uint32_t destId)
{
    const BridgeFrame frame = BridgeFrames::Frame(m_ownVeskId, destId, protId, payload, trId);
    if (m_writer)
        m_writer(frame);
    else if (m_interactor)
        m_interactor->writeFrame(frame.header, frame.payload);
}

void CoreLink::SendAsciiCommand(std::uint32_t veskId, std::string_view text)
{
    debugLine(kProxy + QStringLiteral("Ascii sent (") + hex(veskId) + QStringLiteral(") ") +
              QString::fromLatin1(text.data(), int(text.size())));
    SendFrame(QByteArray(text.data(), int(text.size())), 0, PROT_ASCII, veskId);
}

void CoreLink::SendLinkInfo()
{
    const BridgeFrame frame = BridgeFrames::LinkInfo(m_ownVeskId);
    SendFrame(frame.payload, 0, PROT_LNKINFO, 0);
}

void CoreLink::RequestDeviceList()
{
    const BridgeFrame frame = BridgeFrames::DeviceListRequest(m_ownVeskId);
    SendFrame(frame.payload, 0, PROT_COMMAND, 0);
}

void CoreLink::TerminateApp()
{
    const BridgeFrame frame = BridgeFrames::TerminateApp(m_ownVeskId);
    SendFrame(frame.payload, 0, PROT_COMMAND, 0);
    warn(kProxy + QStringLiteral("CVeskAcnDevice::TerminateApp !!!"));
}

void CoreLink::SendReboot(std::uint32_t receiverId)
{
    const quint16 trId = quint16(QRandomGenerator::global()->bounded(65536));
    const BridgeFrame frame = BridgeFrames::Reboot(m_ownVeskId, receiverId, trId);
    SendFrame(frame.payload, trId, PROT_DOWNLOAD, receiverId);
}
