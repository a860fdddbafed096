#include "bridge/BridgeFrames.h"

#include "VeskMessage/LinkInfoPayload.h"
#include "bridge/BridgeLog.h"

#include <QtEndian>

#include <cstring>

namespace {

void AppendBe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToBigEndian(value, bytes);
    out.append(bytes, 2);
}

// Command id little-endian, then two zero bytes: the core reads the id as
// a 16-bit little-endian value.
QByteArray CommandPayload(quint16 command)
{
    QByteArray payload(4, '\0');
    qToLittleEndian(command, payload.data());
    return payload;
}

} // namespace

BridgeFrame BridgeFrames::Frame(std::uint32_t ownId, std::uint32_t destId, quint16 protId, QByteArray payload,
                                quint16 trId)
{
    BridgeFrame frame;
    frame.header = VeskHeader(ownId, destId, protId);
    frame.header.setTrId(trId);
    frame.payload = std::move(payload);
    return frame;
}

BridgeFrame BridgeFrames::AsciiCommand(std::uint32_t ownId, std::uint32_t receiverId, std::string_view text)
{
    return Frame(ownId, receiverId, PROT_ASCII, QByteArray(text.data(), int(text.size())));
}

BridgeFrame BridgeFrames::LinkInfo(std::uint32_t ownId)
{
    // Command 1 (reachable ids) naming the bridge alone.
    QByteArray payload;
    const quint32 ids[] = {ownId};
    LinkInfoPayload::append(payload, 1, ids, 1);
    return Frame(ownId, 0, PROT_LNKINFO, payload);
}

BridgeFrame BridgeFrames::DeviceListRequest(std::uint32_t ownId)
{
    return Frame(ownId, 0, PROT_COMMAND, CommandPayload(kDeviceListCommand));
}

BridgeFrame BridgeFrames::TerminateApp(std::uint32_t ownId)
{
    return Frame(ownId, 0, PROT_COMMAND, CommandPayload(kTerminateCommand));
}

BridgeFrame BridgeFrames::Reboot(std::uint32_t ownId, std::uint32_t receiverId, quint16 trId)
{
    return Frame(ownId, receiverId, PROT_DOWNLOAD, MakeDownloadFrame(MakeRebootBlock(), 1, 1), trId);
}

QByteArray BridgeFrames::MakeRebootBlock()
{
    QByteArray block(kRebootBlockSize, '\0');
    block[1] = '\x07';
    return block;
}

QByteArray BridgeFrames::MakeDownloadFrame(const QByteArray &block, quint16 a, quint16 b)
{
    QByteArray out;
    out.reserve(11 + block.size());
    out.append('\x30');
    AppendBe16(out, 11);
    AppendBe16(out, a);
    AppendBe16(out, b);
    AppendBe16(out, quint16(block.size()));
    AppendBe16(out, crc16(0, reinterpret_cast<const unsigned char *>(out.constData()), out.size()));
    out.append(block);
    return out;
}

QByteArray BridgeFrames::Wire(const BridgeFrame &frame)
{
    VeskHeader header = frame.header;
    header.setLength(quint16(frame.payload.size()));
    header.updateChecksum();
    return header.toByteArray() + frame.payload;
}

std::vector<std::uint32_t> BridgeFrames::DeviceListIds(const QByteArray &datagram)
{
    std::vector<std::uint32_t> ids;
    if (datagram.size() < kDeviceListHead)
        return ids;
    const int count = (datagram.size() - kDeviceListHead) / 4;
    ids.reserve(std::size_t(count));
    const char *position = datagram.constData() + kDeviceListHead;
    for (int i = 0; i < count; ++i, position += 4)
        ids.push_back(qFromLittleEndian<quint32>(position));
    return ids;
}

std::string_view BridgeFrames::AsciiText(const QByteArray &datagram)
{
    if (datagram.size() <= VeskHeader::kSize)
        return {};
    const char *first = datagram.constData() + VeskHeader::kSize;
    const std::size_t available = std::size_t(datagram.size() - VeskHeader::kSize);
    const void *nul = std::memchr(first, '\0', available);
    return std::string_view(first, nul ? std::size_t(static_cast<const char *>(nul) - first) : available);
}

QString BridgeFrames::ProtocolDisplayName(quint16 protId)
{
    const char *name = veskProtocolName(protId);
    return *name ? QString::fromLatin1(name) : QString::number(protId);
}

void DispatchCoreFrame(const VeskHeader &header, const QByteArray &datagram, ICoreFrameHandler &handler)
{
    switch (header.protId()) {
    case PROT_COMMAND:
        handler.ProcessDeviceList(header, datagram);
        break;
    case PROT_LNKINFO:
        break;
    case PROT_ASCII:
        handler.ProcessAsciiMsgReceived(header, datagram);
        break;
    default:
        BridgeLog::debugLine(BridgeLog::kProxy + QStringLiteral("UNUSED Vesk Datagram Received from vesk server: ") +
                             BridgeFrames::ProtocolDisplayName(header.protId()));
        break;
    }
}
