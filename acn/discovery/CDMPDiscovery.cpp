#include "acn/discovery/CDMPDiscovery.h"

#include "acn/discovery/AttributeText.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/DiscoveryTypes.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

namespace {

const DMPDiscoveryRecord *Dmp(const void *record)
{
    return static_cast<const DMPDiscoveryRecord *>(record);
}

const char *NonEmpty(const char *text)
{
    return text[0] != '\0' ? text : nullptr;
}

bool IsLetter(char c, char lower)
{
    return std::tolower(static_cast<unsigned char>(c)) == lower;
}

} // namespace

std::uint32_t CDMPDiscovery::GetProtocolId() const
{
    return discovery::kProtocolDmp;
}

void *CDMPDiscovery::CreateData(const void *source)
{
    return CreateRecord<DMPDiscoveryRecord>(source);
}

void CDMPDiscovery::FreeData(void *record)
{
    FreeRecord<DMPDiscoveryRecord>(record);
}

bool CDMPDiscovery::CopyData(void *destination, const void *source)
{
    if (!destination || !source)
        return false;
    auto *to = static_cast<DMPDiscoveryRecord *>(destination);
    const DMPDiscoveryRecord *from = Dmp(source);
    if (to == from)
        return true;
    to->dcid = from->dcid;
    to->controller = from->controller;
    attributes::CopyField(to->fctn, from->fctn, true);
    attributes::CopyField(to->uacn, from->uacn, true);
    attributes::CopyField(to->dmpValues, from->dmpValues, true);
    attributes::CopyField(to->deviceDescription, from->deviceDescription, false);
    to->noRegistration = false;
    return true;
}

bool CDMPDiscovery::CompareData(const void *a, const void *b)
{
    if (!a || !b)
        return false;
    DMPDiscoveryRecord x;
    DMPDiscoveryRecord y;
    CopyData(&x, a);
    CopyData(&y, b);
    return x.dcid == y.dcid && x.controller == y.controller && std::strcmp(x.fctn, y.fctn) == 0 &&
           std::strcmp(x.uacn, y.uacn) == 0 && std::strcmp(x.dmpValues, y.dmpValues) == 0 &&
           std::strcmp(x.deviceDescription, y.deviceDescription) == 0;
}

const char *CDMPDiscovery::GetFctn(const void *record)
{
    return record ? NonEmpty(Dmp(record)->fctn) : nullptr;
}

const char *CDMPDiscovery::GetUacn(const void *record)
{
    return record ? NonEmpty(Dmp(record)->uacn) : nullptr;
}

const char *CDMPDiscovery::GetProtocolName() const
{
    return "esta.dmp";
}

const char *CDMPDiscovery::GetCslTag() const
{
    return "csl-esta.dmp";
}

bool CDMPDiscovery::BuildCslValue(const CID &, const CIPAddr &address, const void *record, std::string &value)
{
    if (!record)
        return false;
    const DMPDiscoveryRecord *dmp = Dmp(record);
    value = "esta.sdt/" + address.ToText(true, false) + ";esta.dmp/";
    if (dmp->controller && dmp->dcid == DCID()) {
        value += "c";
        return true;
    }
    if (dmp->controller)
        value += "c";
    value += "d:" + dmp->dcid.ToText();
    return true;
}

void CDMPDiscovery::AddDeviceDescription(const CID &, const CIPAddr &address, const void *record,
                                         TextSet &descriptions)
{
    if (!record)
        return;
    const DMPDiscoveryRecord *dmp = Dmp(record);
    if (dmp->deviceDescription[0] != '\0')
        descriptions.insert(dmp->deviceDescription);
    else
        descriptions.insert("$:tftp://" + address.ToText(false, false) + "/$.ddl");
}

void CDMPDiscovery::AddExtraAttributes(const CID &, const CIPAddr &, const void *record, TextSet &extras)
{
    if (record && Dmp(record)->dmpValues[0] != '\0')
        extras.insert(std::string("(csl-esta.dmp.values=") + Dmp(record)->dmpValues + ")");
}

bool CDMPDiscovery::ParseCslValue(const CID &, const char *fctn, const char *uacn, const char *value,
                                  CIPAddr &address, void *&record, const char *deviceDescription,
                                  const ExtrasMap &extras)
{
    record = nullptr;
    m_work.assign(value ? value : "");
    auto made = NewRecord<DMPDiscoveryRecord>();
    if (!made)
        return false;
    if (fctn)
        attributes::CopyField(made->fctn, fctn, true);
    if (uacn)
        attributes::CopyField(made->uacn, uacn, true);

    std::size_t position = 0;
    std::string token;
    if (!ParseSdtPrefix(m_work, address, position) || !ProtocolToken(m_work, position, token))
        return false;
    std::size_t at = 0;
    if (at < token.size() && IsLetter(token[at], 'c')) {
        made->controller = true;
        ++at;
    }
    // "d" or "d:" without a DCID after it leaves the zero DCID.
    if (at + 2 < token.size() && IsLetter(token[at], 'd') && token[at + 1] == ':')
        made->dcid.FromText(std::string_view(token).substr(at + 2));

    if (deviceDescription)
        attributes::CopyField(made->deviceDescription, deviceDescription, false);
    if (const auto found = extras.find("csl-esta.dmp.values"); found != extras.end())
        attributes::CopyField(made->dmpValues, found->second.c_str(), true);

    if (address.GetPort() == 0)
        return false;
    record = made.release();
    return true;
}
