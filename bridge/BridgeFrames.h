#pragma once

#include "VeskMessage/VeskHeader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

// A frame the bridge sends: the link fills in length and checksum when it
// writes it (VeskInteractor::writeFrame), so header and payload stay apart.
struct BridgeFrame
{
    VeskHeader header;
    QByteArray payload;
};

// The frames the bridge builds for the core's proxy link and for its
// receivers, and the bounded readers of what the core sends back. Every
// frame carries the bridge's own Vesk id as srcid.
class BridgeFrames
{
public:
    static constexpr quint16 kDeviceListCommand = 2;
    static constexpr quint16 kTerminateCommand = 10;
    // The core's device-list reply: the header, then reply id and count
    // (not read), then the ids.
    static constexpr int kDeviceListHead = VeskHeader::kSize + 4;
    static constexpr int kRebootBlockSize = 22;
    // 0x30, two pairs of values, the block's length, its checksum, the block.
    static constexpr int kRebootPayloadSize = 11 + kRebootBlockSize;

    static BridgeFrame Frame(std::uint32_t ownId, std::uint32_t destId, quint16 protId, QByteArray payload,
                             quint16 trId = 0);
    // A PROT_ASCII frame: text in Latin-1, no terminator.
    static BridgeFrame AsciiCommand(std::uint32_t ownId, std::uint32_t receiverId, std::string_view text);
    // Link information announcing the bridge alone: command 1, count 1, id.
    static BridgeFrame LinkInfo(std::uint32_t ownId);
    // Command 2: the ids of every client that is not local.
    static BridgeFrame DeviceListRequest(std::uint32_t ownId);
    // Command 10: in mode 6 the core quits.
    static BridgeFrame TerminateApp(std::uint32_t ownId);
    // The download frame that makes a receiver restart; trId is random.
    static BridgeFrame Reboot(std::uint32_t ownId, std::uint32_t receiverId, quint16 trId);

    static QByteArray MakeRebootBlock();
    // 0x30, 11, a, b, the block's length and the CRC over those nine bytes,
    // then the block; multi-byte fields big-endian.
    static QByteArray MakeDownloadFrame(const QByteArray &block, quint16 a, quint16 b);

    // The frame as the link puts it on the wire.
    static QByteArray Wire(const BridgeFrame &frame);

    // The ids of the core's device-list reply (datagram holds the whole
    // frame): little-endian, after the 20-byte head, as many as the bytes
    // hold whatever the count field says.
    static std::vector<std::uint32_t> DeviceListIds(const QByteArray &datagram);
    // The text of a PROT_ASCII datagram: the bytes after the header up to
    // the first NUL, empty for a datagram no longer than the header. Valid
    // while datagram is.
    static std::string_view AsciiText(const QByteArray &datagram);

    // For log lines: the protocol's name, or its number where it has none.
    static QString ProtocolDisplayName(quint16 protId);
};

// What the bridge does with the frames of the core, by protid.
class ICoreFrameHandler
{
public:
    virtual ~ICoreFrameHandler() = default;
    virtual void ProcessDeviceList(const VeskHeader &header, const QByteArray &datagram) = 0;
    virtual void ProcessAsciiMsgReceived(const VeskHeader &header, const QByteArray &datagram) = 0;
};

// Device lists and ASCII texts go to handler; the link information the core
// sends on every link carries nothing for the bridge; any other protid is
// only mentioned in the debug log. The caller holds the device lock.
void DispatchCoreFrame(const VeskHeader &header, const QByteArray &datagram, ICoreFrameHandler &handler);
