#include "acn/discovery/CProtocolBase.h"

#include "acn/discovery/AttributeText.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/DiscoveryTypes.h"

#include <new>

namespace {
constexpr std::size_t kSdtPrefixLength = 9; // "esta.sdt/"
} // namespace

CProtocolBase::~CProtocolBase() = default;

void *CProtocolBase::AllocateRecord(std::size_t size, std::size_t alignment)
{
    try {
        return m_records.allocate(size, alignment);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

const char *CProtocolBase::GetFctn(const void *)
{
    return nullptr;
}

const char *CProtocolBase::GetUacn(const void *)
{
    return nullptr;
}

bool CProtocolBase::BuildCslValue(const CID &, const CIPAddr &, const void *, std::string &)
{
    return false;
}

void CProtocolBase::AddDeviceDescription(const CID &, const CIPAddr &, const void *, TextSet &) {}

void CProtocolBase::AddExtraAttributes(const CID &, const CIPAddr &, const void *, TextSet &) {}

bool CProtocolBase::ParseCslValue(const CID &, const char *, const char *, const char *, CIPAddr &, void *&,
                                  const char *, const ExtrasMap &)
{
    return false;
}

bool CProtocolBase::ParseSdtPrefix(const std::string &value, CIPAddr &address, std::size_t &position)
{
    // The prefix names the transport and is not read.
    if (value.size() < kSdtPrefixLength || (value.size() > kSdtPrefixLength && value[kSdtPrefixLength] == ';'))
        return false;
    const std::size_t end = value.find(';', kSdtPrefixLength);
    const std::string_view text =
        std::string_view(value).substr(kSdtPrefixLength, (end == std::string::npos ? value.size() : end) -
                                                               kSdtPrefixLength);
    address = CIPAddr();
    if (!text.empty() && !attributes::ParseCslAddress(text, address))
        address = CIPAddr();
    position = end == std::string::npos ? value.size() : end + 1;
    return true;
}

bool CProtocolBase::ProtocolToken(const std::string &value, std::size_t position, std::string &token)
{
    const std::size_t slash = value.find('/', position);
    if (slash == std::string::npos)
        return false;
    const std::size_t end = value.find('/', slash + 1);
    token = value.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
    return true;
}

std::uint32_t CInternalDiscovery::GetProtocolId() const
{
    return discovery::kProtocolInternal;
}

void *CInternalDiscovery::CreateData(const void *source)
{
    return CreateRecord<InternalDiscoveryRecord>(source);
}

void CInternalDiscovery::FreeData(void *record)
{
    FreeRecord<InternalDiscoveryRecord>(record);
}

bool CInternalDiscovery::CopyData(void *destination, const void *source)
{
    if (!destination || !source)
        return false;
    *static_cast<InternalDiscoveryRecord *>(destination) = *static_cast<const InternalDiscoveryRecord *>(source);
    return true;
}

bool CInternalDiscovery::CompareData(const void *a, const void *b)
{
    if (!a || !b)
        return false;
    return *static_cast<const InternalDiscoveryRecord *>(a) == *static_cast<const InternalDiscoveryRecord *>(b);
}

const char *CInternalDiscovery::GetProtocolName() const
{
    return "nrx.discovery.internal";
}

const char *CInternalDiscovery::GetCslTag() const
{
    return "nrx.csl-nrx.discovery.internal";
}
