#include "acn/discovery/CTestDiscovery.h"

#include "acn/discovery/AttributeText.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/DiscoveryTypes.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

const TestDiscoveryRecord *Test(const void *record)
{
    return static_cast<const TestDiscoveryRecord *>(record);
}

} // namespace

std::uint32_t CTestDiscovery::GetProtocolId() const
{
    return discovery::kProtocolTest;
}

void *CTestDiscovery::CreateData(const void *source)
{
    return CreateRecord<TestDiscoveryRecord>(source);
}

void CTestDiscovery::FreeData(void *record)
{
    FreeRecord<TestDiscoveryRecord>(record);
}

bool CTestDiscovery::CopyData(void *destination, const void *source)
{
    if (!destination || !source)
        return false;
    auto *to = static_cast<TestDiscoveryRecord *>(destination);
    const TestDiscoveryRecord *from = Test(source);
    if (to == from)
        return true;
    to->dcid = from->dcid;
    attributes::CopyField(to->fctn, from->fctn, true);
    attributes::CopyField(to->uacn, from->uacn, true);
    return true;
}

bool CTestDiscovery::CompareData(const void *a, const void *b)
{
    if (!a || !b)
        return false;
    TestDiscoveryRecord x;
    TestDiscoveryRecord y;
    CopyData(&x, a);
    CopyData(&y, b);
    return x.dcid == y.dcid && std::strcmp(x.fctn, y.fctn) == 0 && std::strcmp(x.uacn, y.uacn) == 0;
}

const char *CTestDiscovery::GetFctn(const void *record)
{
    return record && Test(record)->fctn[0] != '\0' ? Test(record)->fctn : nullptr;
}

const char *CTestDiscovery::GetUacn(const void *record)
{
    return record && Test(record)->uacn[0] != '\0' ? Test(record)->uacn : nullptr;
}

const char *CTestDiscovery::GetProtocolName() const
{
    return "nrx.test";
}

const char *CTestDiscovery::GetCslTag() const
{
    return "csl-nrx.test";
}

bool CTestDiscovery::BuildCslValue(const CID &, const CIPAddr &address, const void *record, std::string &value)
{
    if (!record)
        return false;
    value = "esta.sdt/" + address.ToText(true, false) + ";nrx.test/" + Test(record)->dcid.ToText();
    return true;
}

bool CTestDiscovery::ParseCslValue(const CID &, const char *fctn, const char *uacn, const char *value,
                                   CIPAddr &address, void *&record, const char *, const ExtrasMap &)
{
    record = nullptr;
    m_work.assign(value ? value : "");
    auto made = NewRecord<TestDiscoveryRecord>();
    if (!made)
        return false;
    if (fctn)
        attributes::CopyField(made->fctn, fctn, false);
    if (uacn)
        attributes::CopyField(made->uacn, uacn, false);
    std::size_t position = 0;
    std::string token;
    if (!ParseSdtPrefix(m_work, address, position) || !ProtocolToken(m_work, position, token))
        return false;
    made->dcid.FromText(token);
    if (address.GetPort() == 0)
        return false;
    record = made.release();
    return true;
}
