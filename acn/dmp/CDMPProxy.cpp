#include "acn/dmp/CDMPProxy.h"

#include "acn/base/CDLInterface.h"
#include "acn/dmp/DMPCodec.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>

namespace {

constexpr std::int32_t kLogFailure = 1;
constexpr std::uint32_t kTypeError = 1;
constexpr std::uint32_t kKindPacket = 0;

std::uint32_t IndexOf(std::uint32_t handle)
{
    return handle & ~kDMPLocalHandleBit;
}

bool CarriesReasons(std::uint8_t vector)
{
    return vector == kDMPGetPropertyFail || vector == kDMPSetPropertyFail
           || vector == kDMPMapPropertyFail || vector == kDMPSubscribeReject;
}

bool CarriesValues(std::uint8_t vector)
{
    return vector == kDMPSetProperty || vector == kDMPGetPropertyReply || vector == kDMPEvent;
}

} // namespace

bool CDMPProxy::Key::operator<(const Key &other) const
{
    if (destination != other.destination)
        return destination < other.destination;
    if (source != other.source)
        return source < other.source;
    return session < other.session;
}

bool CDMPProxy::Key::operator==(const Key &other) const
{
    return destination == other.destination && source == other.source && session == other.session;
}

CDMPProxy::CDMPProxy(IDMP *dmp, IDMPNotify *client, IDMPProxyNotify *proxyNotify,
                     CDLInterface *log, std::uint32_t logContext, std::int32_t threadPriority,
                     bool /*rangeOption*/)
    : m_dmp(dmp)
    , m_client(client)
    , m_proxyNotify(proxyNotify)
    , m_log(log)
    , m_logContext(logContext)
    , m_unpack(DMPCodec::kMaxValueSize)
{
    m_messages.Init(sizeof(Message));
    m_keys.reserve(16);
    SetWorkerName("dmp-proxy");
    Start(false, false, threadPriority, -1);
}

CDMPProxy::~CDMPProxy()
{
    Stop();
    // Every packet still queued goes back once, unparsed.
    Shutdown();
    m_messages.FreeAll();
}

std::uint32_t CDMPProxy::RegisterComponent(const CID &cid, const DCID &dcid, bool controller,
                                           const char *fctn, const char *uacn,
                                           std::uint32_t &handle,
                                           const std::uint32_t *interfaceIds,
                                           std::int32_t interfaceCount, const char *dmpValues,
                                           const char *deviceDescription, bool registerIt)
{
    if (!m_dmp)
        return kDMPResultFailed;
    // Not under the handle lock: the DMP takes its own, and a packet for
    // the new handle may already be on its way to the worker.
    const std::uint32_t result =
        m_dmp->RegisterComponent(cid, dcid, controller, fctn, uacn, handle, interfaceIds,
                                 interfaceCount, this, dmpValues, deviceDescription, registerIt);
    if (result == kDMPResultOk) {
        std::unique_lock guard(m_handlesLock);
        const std::uint32_t index = IndexOf(handle);
        if (index >= m_openHandles.size())
            m_openHandles.resize(static_cast<std::size_t>(index) + 1, 0);
        m_openHandles[index] = handle;
    }
    return result;
}

std::uint32_t CDMPProxy::UnregisterComponent(std::uint32_t handle,
                                             const std::uint32_t *interfaceIds,
                                             std::int32_t interfaceCount)
{
    if (!m_dmp)
        return kDMPResultFailed;
    const std::uint32_t result = m_dmp->UnregisterComponent(handle, interfaceIds, interfaceCount);
    if (result == kDMPResultOk) {
        std::unique_lock guard(m_handlesLock);
        const std::uint32_t index = IndexOf(handle);
        if (index < m_openHandles.size())
            m_openHandles[index] = kDMPNoHandle;
    }
    return result;
}

bool CDMPProxy::IsOpen(std::uint32_t handle) const
{
    std::shared_lock guard(m_handlesLock);
    const std::uint32_t index = IndexOf(handle);
    return handle != kDMPNoHandle && index < m_openHandles.size() && m_openHandles[index] == handle;
}

void CDMPProxy::PacketArrived(ISDTProtocolNotify::IPacketRef *packet)
{
    if (!packet)
        return;
    auto *message = static_cast<Message *>(m_messages.Alloc());
    if (!message) {
        Release(packet);
        return;
    }
    message->kind = kKindPacket;
    message->packet = packet;
    if (!Post(message))
        DiscardItem(message);
}

void CDMPProxy::ProcessItem(void *item)
{
    auto *message = static_cast<Message *>(item);
    if (message->kind == kKindPacket)
        ProcessPacket(message->packet);
    m_messages.Free(message);
}

void CDMPProxy::DiscardItem(void *item)
{
    auto *message = static_cast<Message *>(item);
    Release(message->packet);
    m_messages.Free(message);
}

void CDMPProxy::Release(ISDTProtocolNotify::IPacketRef *packet)
{
    if (m_dmp && packet)
        m_dmp->ReleasePacket(packet);
}

void CDMPProxy::LogFailure(const char *format, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    if (m_log)
        m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError, format, a, b, c);
}

void CDMPProxy::ProcessPacket(ISDTProtocolNotify::IPacketRef *packet)
{
    if (!packet)
        return;
    m_keys.clear();
    const SDTDeliveryEntry *entries = packet->GetEntries();
    for (std::uint32_t i = 0; entries && i < packet->GetEntryCount(); ++i) {
        const SDTDeliveryEntry &entry = entries[i];
        if (!IsOpen(entry.destination))
            continue;
        const Key key{entry.destination, entry.source, entry.session};
        if (std::find(m_keys.begin(), m_keys.end(), key) == m_keys.end())
            m_keys.push_back(key);
        ParseBlock(packet->GetBuffer(), packet->GetBufferLength(), entry);
    }
    std::sort(m_keys.begin(), m_keys.end());
    for (const Key &key : m_keys) {
        if (m_proxyNotify)
            m_proxyNotify->EndOfBatch(key.session, key.destination);
    }
    Release(packet);
}

void CDMPProxy::ParseBlock(const std::uint8_t *buffer, std::uint32_t length,
                           const SDTDeliveryEntry &entry)
{
    CPDUBlock block;
    if (!block.Init(buffer, length, entry)) {
        if (m_log)
            m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                       "PDU Block: Unable to initialize PDUBlock");
        return;
    }
    Budget budget{kMaxBlockAddresses, false};
    CDMPBlockReader::Pdu pdu{};
    while (!budget.exhausted && block.NextPDU(pdu))
        ParsePdu(block, pdu, entry.session, budget);
}

void CDMPProxy::ParsePdu(CPDUBlock &block, const CDMPBlockReader::Pdu &pdu,
                         const CSDTSessionID &session, Budget &budget)
{
    const std::uint8_t *position = pdu.data;
    const std::uint8_t *end = pdu.data + pdu.dataLength;
    if (pdu.vector >= kDMPAllocateMap) {
        // Neither address nor values: once per PDU, whatever data it holds.
        if (budget.left == 0) {
            budget.exhausted = true;
            return;
        }
        --budget.left;
        Dispatch(pdu.vector, session, block.Source(), block.Destination(), DMPAddress(),
                 pdu.dataLength, pdu.data, block.Reliable());
        return;
    }
    while (position && position < end) {
        DMPAddress address;
        std::uint8_t typeByte = 0;
        position = block.ReadItemAddress(pdu, position, address, typeByte);
        if (!position)
            return;
        const std::uint32_t count = CDMPBlockReader::AddressCount(address);
        if (count > budget.left) {
            if (m_log)
                m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                           "Range Address: %u addresses exceed the block limit of %u for address %u",
                           count, kMaxBlockAddresses, address.address);
            budget.exhausted = true;
            return;
        }
        budget.left -= count;
        // A failure names the requester's own virtual address, which only
        // the requester's maps know: it is handed on as it came.
        if (address.isVirtual && !CarriesReasons(pdu.vector)) {
            // The item's values, mapped or skipped, are what is left of
            // the PDU: reading goes on behind them, at its end.
            UnpackVirtual(pdu.vector, session, block, address, position, end, budget);
            return;
        }
        if (pdu.vector == kDMPMapProperty)
            position = UnpackMapped(session, block, address, typeByte, position, end);
        else
            position = UnpackSingle(pdu.vector, session, block, address, position, end);
    }
}

bool CDMPProxy::ValueShape(std::uint8_t vector, const CPDUBlock &block, const DMPAddress &address,
                           std::uint32_t &size, std::uint32_t &dataType)
{
    if (CarriesReasons(vector) || vector == kDMPAllocateMapReply) {
        size = 1;
        dataType = DMPu1int;
        return true;
    }
    if (!CarriesValues(vector)) {
        size = 0;
        dataType = DMPUknown;
        return true;
    }
    if (!m_proxyNotify)
        return false;
    const std::uint32_t handle = vector == kDMPSetProperty ? block.Destination() : block.Source();
    dataType = DMPUknown;
    size = m_proxyNotify->GetPropertySize(handle, address, dataType);
    // A size the unpack buffer cannot hold, or a number of the wrong width,
    // is as unknown as no answer.
    const std::uint32_t width = DMPNumericWidth(dataType);
    if (dataType == DMPUknown || dataType > kDMPMaxDataType || size > DMPCodec::kMaxValueSize
        || (width != 0 && width != size))
        return false;
    return true;
}

const std::uint8_t *CDMPProxy::UnpackSingle(std::uint8_t vector, const CSDTSessionID &session,
                                            const CPDUBlock &block, const DMPAddress &address,
                                            const std::uint8_t *position, const std::uint8_t *end)
{
    const std::uint32_t count = CDMPBlockReader::AddressCount(address);
    const bool moving = address.layout >= DMPAddress::kRangeArray;
    // The first address alone, in the item's field width, virtual only for
    // a failure passed on untranslated; built field by field, as this runs
    // once per translated record.
    DMPAddress current = address;
    current.increment = 0;
    current.count = 0;
    current.relative = 0;
    current.range = 0;
    current.layout = DMPAddress::kSingle;
    const std::uint8_t *valueAt = position;
    const std::uint8_t *after = position;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = 0;
        std::uint32_t dataType = DMPUknown;
        if (!ValueShape(vector, block, current, size, dataType))
            return nullptr;
        const std::uint8_t *data = nullptr;
        if (dataType != DMPUknown) {
            std::uint32_t wire = 0;
            std::uint32_t got = size;
            if (DMPCodec::ReadData(valueAt, end, got, m_unpack.data(), dataType, wire) != 0) {
                LogFailure("Single Address: Unable to unpack %u data bytes for address %u", size,
                           current.address);
                return nullptr;
            }
            size = got;
            data = m_unpack.data();
            after = valueAt + wire;
            if (moving)
                valueAt = after;
        }
        Dispatch(vector, session, block.Source(), block.Destination(), current, size, data,
                 block.Reliable());
        // The reader checked that the range ends inside 32 bits.
        current.address += address.increment;
        current.size = DMPAddress::SizeFor(current.address);
    }
    return after;
}

const std::uint8_t *CDMPProxy::UnpackMapped(const CSDTSessionID &session, const CPDUBlock &block,
                                            const DMPAddress &address, std::uint8_t typeByte,
                                            const std::uint8_t *position, const std::uint8_t *end)
{
    const std::uint32_t kind = (typeByte >> 4) & 0x03;
    if (kind > 1) {
        LogFailure("Mapped Address: Unknown virtual address type (%u) for address %u", kind,
                   address.address);
        return nullptr;
    }
    std::uint32_t width = DMPCodec::WidthForSizeCode(typeByte & DMPCodec::kHeaderSizeMask);
    if (kind == 1 && address.layout >= DMPAddress::kRangeArray)
        width = static_cast<std::uint32_t>(end - position) / 3;
    if (width != 1 && width != 2 && width != 4) {
        LogFailure("Mapped Address: Unable to unpack %u address bytes for address %u", width,
                   address.address);
        return nullptr;
    }
    DMPAddress number;
    const std::uint8_t code = DMPCodec::SizeCodeFor(width);
    std::uint32_t virtualAddress = 0;
    std::uint32_t increment = 0;
    if (kind == 1) {
        const std::uint8_t *next = DMPCodec::ReadAddress(position, end, number, false, code);
        if (!next) {
            LogFailure("Mapped Address: Unable to unpack %u address bytes for address %u", width,
                       address.address);
            return nullptr;
        }
        virtualAddress = number.address;
        next = DMPCodec::ReadAddress(next, end, number, false, code);
        if (!next) {
            LogFailure("Mapped Address: Unable to unpack %u increment bytes for address %u",
                       width, address.address);
            return nullptr;
        }
        increment = number.address;
        // The count is there but not used.
        position = DMPCodec::ReadAddress(next, end, number, false, code);
        if (!position)
            return nullptr;
    }
    const std::uint32_t count = CDMPBlockReader::AddressCount(address);
    std::uint32_t actual = address.address;
    std::uint32_t numberWidth = width;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Once the numbers run out the last one serves again; an item
        // without any would map its addresses to a 0 nobody sent.
        if (kind == 0 && (position < end || i == 0)) {
            position = DMPCodec::ReadAddress(position, end, number, false, code);
            if (!position) {
                LogFailure("Mapped Address: Unable to unpack %u address bytes for address %u",
                           width, actual);
                return nullptr;
            }
            virtualAddress = number.address;
        }
        if (kind == 1)
            numberWidth = DMPAddress::SizeFor(virtualAddress);
        // The virtual address in memory order, in numberWidth bytes.
        if (numberWidth == 1) {
            m_unpack[0] = static_cast<std::uint8_t>(virtualAddress);
        } else if (numberWidth == 2) {
            const auto value = static_cast<std::uint16_t>(virtualAddress);
            std::memcpy(m_unpack.data(), &value, 2);
        } else {
            std::memcpy(m_unpack.data(), &virtualAddress, 4);
        }
        if (m_client)
            m_client->MapPropRequest(session, block.Source(), block.Destination(),
                                     DMPAddress(actual), numberWidth, m_unpack.data());
        actual += address.increment;
        if (kind == 1 && i + 1 < count) {
            if (static_cast<std::uint64_t>(virtualAddress) + increment > 0xFFFFFFFFu) {
                LogFailure("Mapped Address: virtual range passes the last address for address %u",
                           actual - address.increment, 0);
                return nullptr;
            }
            virtualAddress += increment;
        }
    }
    return position;
}

bool CDMPProxy::GrowRoom(std::uint32_t records)
{
    if (records > kMaxBlockAddresses)
        return false;
    if (records > m_room.size()) {
        m_room.assign(records, DMPAddress());
        m_offsets.assign(records, 0);
    }
    return true;
}

bool CDMPProxy::UnpackVirtual(std::uint8_t vector, const CSDTSessionID &session,
                              const CPDUBlock &block, const DMPAddress &address,
                              const std::uint8_t *position, const std::uint8_t *end,
                              Budget &budget)
{
    if (address.layout == DMPAddress::kRangeMixed) {
        // Mixed sizes cannot be matched to mapped properties: only a SET
        // is answered, one data error per address.
        if (vector == kDMPSetProperty && m_dmp) {
            DMPAddress actual = address;
            actual.isVirtual = 0;
            const std::uint32_t count = CDMPBlockReader::AddressCount(address);
            std::vector<std::uint8_t> reasons(std::min(count, kMaxBlockAddresses),
                                              kDMPReasonDataError);
            m_dmp->SetPropertyFail(session, block.Destination(), actual,
                                   static_cast<std::uint32_t>(reasons.size()), reasons.data(),
                                   true, block.Reliable());
        }
        return false;
    }
    if (!m_dmp)
        return false;
    const std::uint32_t wanted =
        m_proxyNotify ? m_proxyNotify->GetVirtualAddressCount(block.Destination()) : 0;
    if (!GrowRoom(wanted)) {
        LogFailure("Virtual Address: Unable to allocate %u DMPAddresses", wanted, 0);
        return false;
    }
    const auto available = static_cast<std::uint16_t>(std::min<std::ptrdiff_t>(end - position, 0xFFFF));
    std::uint16_t dataSize = 0;
    std::uint16_t records = 0;
    std::uint16_t skipped = 0;
    std::uint32_t result = kDMPResultFailed;
    // A translation that needs more room than asked for says how much:
    // grown once to that, within the block's limit, and asked again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        dataSize = available;
        records = 0;
        skipped = 0;
        result = m_dmp->TranslateVirtAddr(session, block.Source(), block.Destination(), address,
                                          dataSize, records, m_room.data(),
                                          static_cast<std::uint32_t>(m_room.size()),
                                          m_offsets.data(), skipped);
        if (result == kDMPResultOk || records <= m_room.size())
            break;
        if (attempt == 1 || !GrowRoom(records)) {
            LogFailure("Virtual Address: Unable to allocate %u DMPAddresses", records, 0);
            return false;
        }
    }
    if (result != kDMPResultOk) {
        LogFailure("Virtual Address: TranslateVirtAddr() failed for address %u:%u:%u",
                   address.address, address.increment, address.count);
        return false;
    }
    // The block's limit counts the actual addresses the item stands for.
    budget.left += CDMPBlockReader::AddressCount(address);
    for (std::uint16_t i = 0; i < records; ++i) {
        const std::uint32_t count = CDMPBlockReader::AddressCount(m_room[i]);
        if (count > budget.left) {
            if (m_log)
                m_log->Log(m_logContext, kLogFailure, kLogCategoryStack, kTypeError,
                           "Range Address: %u addresses exceed the block limit of %u for address %u",
                           count, kMaxBlockAddresses, m_room[i].address);
            budget.exhausted = true;
            break;
        }
        budget.left -= count;
        if (m_offsets[i] > end - position)
            break;
        // Values are read up to the PDU's end, not the translated size: a
        // property wider than the controller's value must not reach past it.
        if (!UnpackSingle(vector, session, block, m_room[i], position + m_offsets[i], end))
            break;
    }
    return true;
}

void CDMPProxy::Dispatch(std::uint8_t vector, const CSDTSessionID &session, std::uint32_t source,
                         std::uint32_t destination, const DMPAddress &address, std::uint32_t size,
                         const std::uint8_t *data, bool reliable)
{
    if (!m_client)
        return;
    switch (vector) {
    case kDMPGetProperty:
        m_client->GetPropRequest(session, destination, address, reliable);
        break;
    case kDMPSetProperty:
        m_client->SetPropRequest(session, destination, address, size, data, reliable);
        break;
    case kDMPGetPropertyReply:
        m_client->GetPropSucceed(session, source, address, size, data, reliable);
        break;
    case kDMPEvent:
        m_client->Event(session, source, address, size, data, reliable);
        break;
    case kDMPUnmapProperty:
        m_client->UnMapPropRequest(session, source, address);
        break;
    case kDMPSubscribe:
        m_client->SubscribeRequest(session, destination, address);
        break;
    case kDMPUnsubscribe:
        m_client->UnsubscribeRequest(session, destination, address);
        break;
    case kDMPGetPropertyFail:
        m_client->GetPropFail(session, source, address, size, data, reliable);
        break;
    case kDMPSetPropertyFail:
        m_client->SetPropFail(session, source, address, size, data, reliable);
        break;
    case kDMPMapPropertyFail:
        m_client->MapPropFail(session, source, address, size, data);
        break;
    case kDMPSubscribeAccept:
        m_client->SubscribeSucceed(session, destination, address);
        break;
    case kDMPSubscribeReject:
        m_client->SubscribeReject(session, source, address, size, data);
        break;
    case kDMPAllocateMap:
        m_client->AllocMapRequest(session, source, destination);
        break;
    case kDMPAllocateMapReply:
        m_client->AllocMapReply(session, source, size, data);
        break;
    case kDMPDeallocateMap:
        m_client->DeallocMapRequest(session, source);
        break;
    default:
        break;
    }
}
