#include "acn/dmp/CDMPComponent.h"

#include "acn/base/CDLInterface.h"
#include "acn/base/PduCodec.h"
#include "acn/dmp/DMPCodec.h"
#include "acn/dmp/IDMPBlockSink.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int32_t kLogFailure = 1;
constexpr std::uint32_t kTypeError = 1;
// What a block may hold when SDT does not say.
constexpr std::uint32_t kDefaultBlockSize = 1300;
constexpr std::uint64_t kLastAddress = 0xFFFFFFFFu;

std::uint32_t AddressCount(const DMPAddress &address)
{
    return address.count == 0 ? 1 : address.count;
}

std::uint32_t AddressBytes(const DMPAddress &address)
{
    return address.size * (address.count > 1 ? 3u : 1u);
}

// The form the address goes out in: the narrowest fields for its numbers,
// and a layout that agrees with its count.
DMPAddress Written(const DMPAddress &address)
{
    DMPAddress written;
    written.Set(address.address, address.increment, address.count, address.size, address.relative,
                address.isVirtual, address.layout);
    written.SetCount(written.count);
    return written;
}

bool IsPackableType(std::uint32_t dataType)
{
    return dataType >= DMPs1int && dataType <= kDMPMaxDataType;
}

// The descriptor of item i: the one for all, or the item's own.
const DMPValueInfo &ItemInfo(const DMPValueInfo *info, std::uint32_t i)
{
    return info->oneForAll ? info[0] : info[i];
}

} // namespace

CDMPComponent::CDMPComponent(IDMPBlockSink &sink, CDLInterface *log, std::uint32_t logContext,
                             const CSDTSessionID &session, std::uint32_t handle,
                             std::uint32_t maxPduSize)
    : m_sink(sink)
    , m_log(log)
    , m_logContext(logContext)
    , m_session(session)
    , m_handle(handle)
    , m_maxPduSize(maxPduSize ? maxPduSize : kDefaultBlockSize)
    , m_blockSender(kDMPNoHandle)
    , m_blockDestination(kDMPNoHandle)
    , m_blockReliable(true)
    , m_block(m_maxPduSize)
    , m_staging(m_maxPduSize, 75, true)
    , m_values(m_maxPduSize, 75, false)
    , m_actualBase(0)
    , m_virtualBase(0)
{
}

CDMPComponent::~CDMPComponent() = default;

std::uint32_t CDMPComponent::Room() const
{
    return m_maxPduSize - 4;
}

std::uint32_t CDMPComponent::Refuse(std::uint32_t error, const DMPAddress &address,
                                    std::uint32_t dataType)
{
    if (m_log)
        m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                   "DMP Failure packing data for address %u:%u:%u - %s", address.address,
                   address.increment, address.count, DMPErrorText(error, dataType).c_str());
    return error;
}

std::uint32_t CDMPComponent::QueueAddress(std::uint8_t vector, std::uint32_t destination,
                                          const DMPAddress &address, bool reliable)
{
    const DMPAddress written = Written(address);
    if (AddressBytes(written) > Room())
        return kDMPErrorSizeMismatch;
    return Append(Staged{vector, destination, reliable, written, true, false, 0, nullptr, 0});
}

std::uint32_t CDMPComponent::PackValues(const DMPAddress &address, std::uint32_t size,
                                        const std::uint8_t *data, const DMPValueInfo *info)
{
    m_values.SetLength(0);
    const std::uint32_t count = AddressCount(address);
    const std::uint32_t values = address.layout < DMPAddress::kRangeArray ? 1 : count;
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < values; ++i) {
        const DMPValueInfo &item = ItemInfo(info, i);
        // A layout-0 or layout-1 value is the whole data, whatever the count.
        const std::uint32_t itemSize = values == 1 ? size : item.size;
        if (!IsPackableType(item.dataType))
            return kDMPErrorTypeNotFound;
        const std::uint32_t wire = DMPCodec::WireSize(item.dataType, itemSize);
        if (wire == 0 && itemSize != 0)
            return kDMPErrorSizeMismatch;
        const std::uint32_t at = m_values.Length();
        if (!m_values.Append(wire))
            return kDMPErrorSizeMismatch;
        if (!DMPCodec::WriteValue(m_values.Data() + at, item.dataType, itemSize, data + offset))
            return kDMPErrorSizeMismatch;
        offset += itemSize;
    }
    return kDMPErrorNone;
}

std::uint32_t CDMPComponent::QueueValues(std::uint8_t vector, std::uint32_t destination,
                                         const DMPAddress &address, std::uint32_t size,
                                         const std::uint8_t *data, const DMPValueInfo *info,
                                         bool reliable)
{
    // An empty varBinOb needs no bytes behind it.
    if ((!data && size) || !info)
        return kDMPErrorNullData;
    if (address.layout == DMPAddress::kRangeArray && address.count == 0)
        return Refuse(kDMPErrorBadRangeCount, address, info->dataType);
    const DMPAddress written = Written(address);
    const std::uint32_t count = AddressCount(written);

    // Sizes in 64 bits: a descriptor times a count must not wrap into
    // agreeing with the data, which would read past the caller's buffer.
    std::uint64_t expected = 0;
    std::uint64_t wire = 0;
    std::uint32_t itemType = info->dataType;
    if (written.layout == DMPAddress::kSingle || written.layout == DMPAddress::kRangeSingle) {
        expected = written.layout == DMPAddress::kSingle
                       ? static_cast<std::uint64_t>(info->size) * count
                       : info->size;
        wire = static_cast<std::uint64_t>(size) + (info->dataType == DMPvarBinOb ? 2 : 0);
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            const DMPValueInfo &item = ItemInfo(info, i);
            if (written.layout == DMPAddress::kRangeArray && item.size != info->size)
                return kDMPErrorSizeMismatch;
            expected += item.size;
            wire += static_cast<std::uint64_t>(item.size) + (item.dataType == DMPvarBinOb ? 2 : 0);
            if (!IsPackableType(item.dataType))
                itemType = item.dataType;
            if (info->oneForAll) {
                expected = static_cast<std::uint64_t>(item.size) * count;
                wire = (static_cast<std::uint64_t>(item.size) + (item.dataType == DMPvarBinOb ? 2 : 0))
                       * count;
                break;
            }
        }
    }
    if (expected != size)
        return kDMPErrorSizeMismatch;
    if (!IsPackableType(itemType))
        return Refuse(kDMPErrorTypeNotFound, written, itemType);

    Staged pdu{vector, destination, reliable, written, true, false, 0, nullptr, 0};
    if (AddressBytes(written) + wire > Room()) {
        switch (written.layout) {
        case DMPAddress::kRangeArray:
            return SplitArray(pdu, data, info->size, *info);
        case DMPAddress::kRangeMixed:
            return SplitMixed(pdu, data, info);
        default:
            if (m_log)
                m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                           "Cannot split singleData item of size %u", size);
            return kDMPErrorSizeMismatch;
        }
    }
    const std::uint32_t packed = PackValues(written, size, data, info);
    if (packed != kDMPErrorNone)
        return Refuse(packed, written, itemType);
    pdu.values = m_values.Data();
    pdu.valuesLength = m_values.Length();
    return Append(pdu);
}

std::uint32_t CDMPComponent::QueueReasons(std::uint8_t vector, std::uint32_t destination,
                                          const DMPAddress &address, std::uint32_t count,
                                          const std::uint8_t *reasons, bool reliable)
{
    if (!reasons)
        return kDMPErrorNullData;
    DMPAddress shaped = address;
    if (address.count > 1) {
        if (count == 1)
            shaped.layout = DMPAddress::kRangeSingle;
        else if (count == address.count)
            shaped.layout = DMPAddress::kRangeArray;
        else
            return kDMPErrorSizeMismatch;
    } else {
        if (count != 1)
            return kDMPErrorSizeMismatch;
        shaped.layout = DMPAddress::kSingle;
    }
    const DMPValueInfo info{DMPu1int, 1, 1};
    return QueueValues(vector, destination, shaped, count, reasons, &info, reliable);
}

std::uint32_t CDMPComponent::QueueMapProperty(std::uint32_t destination,
                                              const DMPAddress &address, std::uint32_t size,
                                              const std::uint8_t *virtualAddresses,
                                              const DMPValueInfo *info, std::uint8_t typeByte)
{
    const std::uint32_t kind = (typeByte >> 4) & 0x03;
    if (kind > 1) {
        if (m_log)
            m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                       "Unsupported virtual address type - %u", kind);
        return kDMPErrorUnsupported;
    }
    if (!virtualAddresses || !info)
        return kDMPErrorNullData;
    const std::uint32_t width = DMPNumericWidth(info->dataType);
    if ((width != 1 && width != 2 && width != 4) || info->size != width)
        return kDMPErrorTypeNotFound;
    const DMPAddress written = Written(address);
    const std::uint64_t count = AddressCount(written);

    // How many numbers of which width follow the address.
    std::uint32_t numbers = 1;
    std::uint32_t numberWidth = width;
    if (kind == 1) {
        numbers = 3;
        numberWidth = size / 3;
        if (size % 3 != 0 || (numberWidth != 1 && numberWidth != 2 && numberWidth != 4))
            return kDMPErrorSizeMismatch;
    } else if (count * width == size) {
        numbers = static_cast<std::uint32_t>(count);
    } else if (size != width) {
        return kDMPErrorSizeMismatch;
    }
    if (1 + AddressBytes(written) + static_cast<std::uint64_t>(numbers) * numberWidth > Room())
        return kDMPErrorSizeMismatch;
    m_values.SetLength(0);
    m_values.Append(numbers * numberWidth);
    for (std::uint32_t i = 0; i < numbers; ++i) {
        std::uint32_t number = 0;
        const std::uint8_t *in = virtualAddresses + i * numberWidth;
        if (numberWidth == 1) {
            number = in[0];
        } else if (numberWidth == 2) {
            std::uint16_t value;
            std::memcpy(&value, in, 2);
            number = value;
        } else {
            std::memcpy(&number, in, 4);
        }
        WriteBigEndian(m_values.Data() + i * numberWidth, number, static_cast<int>(numberWidth));
    }
    return Append(Staged{kDMPMapProperty, destination, true, written, true, true, typeByte,
                         m_values.Data(), m_values.Length()});
}

std::uint32_t CDMPComponent::QueueAllocateMapReply(std::uint32_t destination, std::uint32_t count,
                                                   const std::uint8_t *statuses)
{
    if (!statuses && count)
        return kDMPErrorNullData;
    if (count > Room())
        return kDMPErrorSizeMismatch;
    DMPAddress address;
    address.SetRange(0, 0, count, 0, 0, count < 2 ? DMPAddress::kSingle : DMPAddress::kRangeArray);
    return Append(Staged{kDMPAllocateMapReply, destination, true, address, false, false, 0,
                         statuses, count});
}

std::uint32_t CDMPComponent::QueueMapControl(std::uint8_t vector, std::uint32_t destination)
{
    Append(Staged{vector, destination, true, DMPAddress(), false, false, 0, nullptr, 0});
    SendBlock(false, "map request");
    ResetRelative();
    return kDMPErrorNone;
}

std::uint32_t CDMPComponent::Append(Staged pdu)
{
    if (!m_block.IsEmpty()
        && (pdu.destination != m_blockDestination || pdu.reliable != m_blockReliable))
        SendBlock(false, "change of destination or reliability");

    for (int attempt = 0; attempt < 2; ++attempt) {
        DMPAddress address = pdu.address;
        std::uint64_t last = 0;
        if (pdu.writeAddress) {
            // In 64 bits: a range that runs past the last address, or a
            // relative one that does, is no address at all.
            const std::uint64_t first = static_cast<std::uint64_t>(address.address)
                                        + (address.relative ? RelativeBase(address) : 0);
            last = first + static_cast<std::uint64_t>(AddressCount(address) - 1) * address.increment;
            if (first > kLastAddress || last > kLastAddress)
                return Refuse(kDMPErrorBadRangeCount, address, 0);
            // A new block has no previous PDU to be relative to.
            if (address.relative && m_block.IsEmpty()) {
                address.address = static_cast<std::uint32_t>(first);
                address.relative = 0;
                address = Written(address);
            }
        }
        m_staging.SetLength(0);
        bool staged = true;
        if (pdu.hasTypeByte)
            staged = m_staging.AppendBytes(&pdu.typeByte, 1);
        if (pdu.writeAddress && staged) {
            const std::uint32_t at = m_staging.Length();
            staged = m_staging.Append(AddressBytes(address));
            if (staged)
                DMPCodec::WriteAddress(m_staging.Data() + at, address.address, address.increment,
                                       address.count, address.size);
        }
        if (staged && pdu.valuesLength)
            staged = m_staging.AppendBytes(pdu.values, pdu.valuesLength);
        if (!staged)
            return kDMPErrorSizeMismatch;

        if (m_block.Append(pdu.vector, DMPCodec::MakeHeader(address), m_staging.Data(),
                           m_staging.Length())) {
            m_blockSender = m_handle;
            m_blockDestination = pdu.destination;
            m_blockReliable = pdu.reliable;
            if (pdu.writeAddress)
                RelativeBase(address) = static_cast<std::uint32_t>(last);
            return kDMPErrorNone;
        }
        if (m_block.IsEmpty())
            break;
        SendBlock(true, "full block");
    }
    return kDMPErrorSizeMismatch;
}

bool CDMPComponent::SendBlock(bool flushNow, const char *why)
{
    // Nothing may pass what waits.
    const bool clear = SendHeld();
    if (m_block.IsEmpty()) {
        if (flushNow && clear)
            return m_sink.FlushSession(m_session, m_handle);
        return true;
    }
    const sdt::SendResult result =
        clear ? m_sink.SendBlock(m_session, m_blockSender, m_blockDestination, m_block.Data(), m_block.Length(),
                                 m_blockReliable, flushNow)
              : sdt::SendResult::kNoRoom;
    if (result == sdt::SendResult::kNoRoom)
        Hold(why);
    else if (result == sdt::SendResult::kRefused && why && m_log)
        m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                   "SDT refused a PDU block of %u bytes from component 0x%x (%s)", m_block.Length(), m_handle,
                   why);
    m_block.Reset();
    m_blockSender = kDMPNoHandle;
    m_blockDestination = kDMPNoHandle;
    m_blockReliable = true;
    return result != sdt::SendResult::kRefused;
}

void CDMPComponent::Hold(const char *why)
{
    // Once per backlog: while it lasts, every block waits.
    if (m_held.empty() && m_log)
        m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                   "SDT has no room for a PDU block of %u bytes from component 0x%x (%s); holding it",
                   m_block.Length(), m_handle, why ? why : "flush");
    m_heldBytes += m_block.Length();
    // A block's first PDU inherits nothing, so blocks alike in sender,
    // destination and reliability join into one as long as it fits: a
    // backlog of small flushed events then leaves in few wrappers.
    if (!m_held.empty()) {
        HeldBlock &last = m_held.back();
        if (last.sender == m_blockSender && last.destination == m_blockDestination &&
            last.reliable == m_blockReliable && last.bytes.size() + m_block.Length() <= m_maxPduSize) {
            last.bytes.insert(last.bytes.end(), m_block.Data(), m_block.Data() + m_block.Length());
            return;
        }
    }
    // Sized to the block: events to one member at a time never join, and a
    // backlog of many small ones must not cost a full block each.
    m_held.push_back(HeldBlock{m_blockSender, m_blockDestination, m_blockReliable,
                               std::vector<std::uint8_t>(m_block.Data(), m_block.Data() + m_block.Length())});
}

bool CDMPComponent::SendHeld()
{
    while (!m_held.empty()) {
        const HeldBlock &front = m_held.front();
        const sdt::SendResult result =
            m_sink.SendBlock(m_session, front.sender, front.destination, front.bytes.data(),
                             static_cast<std::uint32_t>(front.bytes.size()), front.reliable, true);
        if (result == sdt::SendResult::kNoRoom)
            return false;
        // Refused for good, as when its one destination left while it
        // waited: it would block everything behind it.
        if (result == sdt::SendResult::kRefused && m_log)
            m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                       "SDT refused a held PDU block of %zu bytes from component 0x%x", front.bytes.size(),
                       m_handle);
        m_heldBytes -= front.bytes.size();
        m_held.pop_front();
    }
    return true;
}

bool CDMPComponent::BacklogFull()
{
    if (m_heldBytes < kMaxHeldBytes || (SendHeld(), m_heldBytes < kMaxHeldBytes)) {
        m_backlogFullLogged = false;
        return false;
    }
    // Once per time at the bound, not once per refused send.
    if (!m_backlogFullLogged && m_log)
        m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                   "Component 0x%x has %zu bytes waiting for SDT; refusing more", m_handle, m_heldBytes);
    m_backlogFullLogged = true;
    return true;
}

bool CDMPComponent::StartSplit(Staged &pdu, const char *kind)
{
    // Pieces go into fresh blocks, where nothing may stay relative.
    std::uint64_t first = pdu.address.address;
    if (pdu.address.relative)
        first += RelativeBase(pdu.address);
    const std::uint64_t last =
        first + static_cast<std::uint64_t>(AddressCount(pdu.address) - 1) * pdu.address.increment;
    if (first > kLastAddress || last > kLastAddress) {
        SplitFailure(kind, pdu.address);
        return false;
    }
    pdu.address.address = static_cast<std::uint32_t>(first);
    pdu.address.relative = 0;
    if (!m_block.IsEmpty())
        SendBlock(true, "split");
    ResetRelative();
    return true;
}

void CDMPComponent::SplitFailure(const char *kind, const DMPAddress &address)
{
    if (m_log)
        m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                   "Failure packing data for %s address %u:%u:%u", kind, address.address,
                   address.increment, address.count);
}

// Widths of each piece's fields follow the piece's own numbers, so a piece
// never outgrows the block however far up the range it starts.
std::uint8_t CDMPComponent::PieceWidth(std::uint64_t start, std::uint32_t increment,
                                       std::uint32_t left)
{
    return DMPAddress::SizeFor(static_cast<std::uint32_t>(
        std::max<std::uint64_t>({start, increment, left})));
}

std::uint32_t CDMPComponent::SplitArray(Staged pdu, const std::uint8_t *data,
                                        std::uint32_t itemSize, const DMPValueInfo &info)
{
    if (!StartSplit(pdu, "splitPDU"))
        return kDMPErrorBadRangeCount;
    const DMPAddress range = pdu.address;
    const std::uint32_t wire = DMPCodec::WireSize(info.dataType, itemSize);
    const DMPValueInfo one{info.dataType, itemSize, 1};
    std::uint64_t start = range.address;
    std::uint32_t done = 0;
    const std::uint32_t count = AddressCount(range);
    while (done < count) {
        const std::uint32_t left = count - done;
        const std::uint8_t width = PieceWidth(start, range.increment, left);
        const std::uint32_t space = m_maxPduSize - 3u * width - m_staging.HeaderReserve();
        const std::uint32_t n = std::min(left, wire ? space / wire : 0);
        if (n == 0) {
            SplitFailure("splitPDU", range);
            return kDMPErrorBadRangeCount;
        }
        Staged piece = pdu;
        piece.address.Set(static_cast<std::uint32_t>(start), range.increment, n, width, 0,
                          range.isVirtual, DMPAddress::kRangeArray);
        piece.address.SetCount(n);
        const std::uint32_t packed =
            PackValues(piece.address, n == 1 ? itemSize : n * itemSize, data + done * itemSize, &one);
        if (packed != kDMPErrorNone) {
            SplitFailure("splitPDU", piece.address);
            return packed;
        }
        piece.values = m_values.Data();
        piece.valuesLength = m_values.Length();
        const std::uint32_t appended = Append(piece);
        if (appended != kDMPErrorNone) {
            SplitFailure("splitPDU", piece.address);
            return appended;
        }
        start += static_cast<std::uint64_t>(n) * range.increment;
        done += n;
    }
    Flush(true);
    return kDMPErrorNone;
}

std::uint32_t CDMPComponent::SplitMixed(Staged pdu, const std::uint8_t *data,
                                        const DMPValueInfo *info)
{
    const std::uint32_t count = AddressCount(pdu.address);
    for (std::uint32_t i = 0; i < count; ++i) {
        const DMPValueInfo &item = ItemInfo(info, i);
        if (DMPCodec::WireSize(item.dataType, item.size) + pdu.address.size > Room())
            return kDMPErrorSizeMismatch;
    }
    if (!StartSplit(pdu, "RangeMixedPDU"))
        return kDMPErrorBadRangeCount;
    const DMPAddress range = pdu.address;
    std::uint64_t start = range.address;
    std::uint32_t done = 0;
    std::uint32_t offset = 0;
    while (done < count) {
        const std::uint32_t left = count - done;
        const std::uint8_t width = PieceWidth(start, range.increment, left);
        const std::uint32_t space = m_maxPduSize - m_staging.HeaderReserve();
        // Gather the run: as many items as fit beside a range address (or
        // beside a single address, for a run of one).
        std::uint32_t n = 0;
        std::uint64_t runWire = 0;
        std::uint32_t runSize = 0;
        bool sameSize = true;
        bool sameBytes = true;
        const DMPValueInfo &firstItem = ItemInfo(info, done);
        while (n < left) {
            const DMPValueInfo &item = ItemInfo(info, done + n);
            const std::uint64_t wire = DMPCodec::WireSize(item.dataType, item.size);
            const std::uint32_t fields = n + 1 > 1 ? 3u * width : width;
            if (runWire + wire + fields > space)
                break;
            if (n > 0) {
                sameSize = sameSize && item.size == firstItem.size;
                sameBytes = sameBytes && sameSize && item.dataType == firstItem.dataType
                            && std::memcmp(data + offset + runSize, data + offset, item.size) == 0;
            }
            runWire += wire;
            runSize += item.size;
            ++n;
        }
        const char *kind = sameBytes ? "rangeSinglePDU" : sameSize ? "splitPDU" : "RangeMixedPDU";
        if (n == 0) {
            SplitFailure(kind, range);
            return kDMPErrorSizeMismatch;
        }
        Staged piece = pdu;
        const std::uint8_t layout = sameBytes ? DMPAddress::kRangeSingle
                                    : sameSize ? DMPAddress::kRangeArray
                                               : DMPAddress::kRangeMixed;
        piece.address.Set(static_cast<std::uint32_t>(start), range.increment, n, width, 0,
                          range.isVirtual, layout);
        piece.address.SetCount(n);
        const std::uint32_t packed =
            PackValues(piece.address, sameBytes ? firstItem.size : runSize, data + offset,
                       info->oneForAll ? info : info + done);
        if (packed != kDMPErrorNone) {
            SplitFailure(kind, piece.address);
            return packed;
        }
        piece.values = m_values.Data();
        piece.valuesLength = m_values.Length();
        const std::uint32_t appended = Append(piece);
        if (appended != kDMPErrorNone) {
            SplitFailure(kind, piece.address);
            return appended;
        }
        start += static_cast<std::uint64_t>(n) * range.increment;
        done += n;
        offset += runSize;
    }
    Flush(true);
    return kDMPErrorNone;
}

void CDMPComponent::ResetRelative()
{
    m_actualBase = 0;
    m_virtualBase = 0;
}

bool CDMPComponent::Flush(bool flushNow)
{
    const bool sent = SendBlock(flushNow, nullptr);
    ResetRelative();
    return sent;
}
