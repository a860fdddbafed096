#include "acn/discovery/AttributeList.h"

#include "acn/discovery/AttributeText.h"
#include "acn/discovery/CProtocolBase.h"
#include "acn/discovery/ComponentCache.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <cstring>
#include <optional>
#include <vector>

namespace attributes {

namespace {

// Appends piece when it and reserve more characters still leave room for
// the NUL in a buffer of size.
bool AppendIfFits(std::string &out, const std::string &piece, std::size_t size, std::size_t reserve = 0)
{
    if (out.size() + piece.size() + reserve >= size)
        return false;
    out += piece;
    return true;
}

bool IsLoopback(const CIPAddr &address)
{
    return (address.GetIPv4() >> 24) == 127;
}

} // namespace

int BuildAttributeList(const ComponentCache &cache, std::uint32_t handle, char *buffer, std::size_t size)
{
    const ComponentEntry *entry = cache.Find(handle);
    if (!entry || !buffer || size == 0)
        return 0;
    const char *fctn = nullptr;
    const char *uacn = nullptr;
    for (std::uint32_t protocol : {discovery::kProtocolDmp, discovery::kProtocolTest}) {
        if (!entry->data[protocol])
            continue;
        if (!fctn)
            fctn = cache.Handler(protocol)->GetFctn(entry->data[protocol]);
        if (!uacn)
            uacn = cache.Handler(protocol)->GetUacn(entry->data[protocol]);
    }

    std::string out;
    out.reserve(size);
    if (!AppendIfFits(out, "(cid=" + entry->cid.ToText() + ")", size))
        return -1;
    if (fctn && !AppendIfFits(out, std::string(",(acn-fctn=") + fctn + ")", size))
        return -1;
    if (uacn && !AppendIfFits(out, std::string(",(acn-uacn=") + uacn + ")", size))
        return -1;

    // Services with an active address; room for the closing ")" is kept
    // with every name.
    bool servicesOpen = false;
    for (std::uint32_t protocol : {discovery::kProtocolDmp, discovery::kProtocolTest}) {
        if (!entry->data[protocol])
            continue;
        bool active = false;
        for (const AddressNode *node = entry->addresses[protocol].get(); node; node = node->next.get())
            active = active || IsActiveState(node->state);
        if (!active)
            continue;
        const std::string name = cache.Handler(protocol)->GetProtocolName();
        if (AppendIfFits(out, (servicesOpen ? "," : ",(acn-services=") + name, size, 1))
            servicesOpen = true;
    }
    if (servicesOpen)
        out += ")";

    CProtocolBase::TextSet descriptions;
    CProtocolBase::TextSet extras;
    for (std::uint32_t protocol : {discovery::kProtocolDmp, discovery::kProtocolTest}) {
        if (!entry->data[protocol])
            continue;
        CProtocolBase *handler = cache.Handler(protocol);
        const std::string head = std::string(",(") + handler->GetCslTag() + "=";
        if (out.size() + head.size() + 1 >= size)
            break;
        std::string values;
        for (const AddressNode *node = entry->addresses[protocol].get(); node; node = node->next.get()) {
            std::string value;
            if (IsActiveState(node->state) &&
                handler->BuildCslValue(entry->cid, node->address, entry->data[protocol], value)) {
                const std::string piece = (values.empty() ? "" : ",") + value;
                // The item starts only when its first value fits, and keeps
                // room for its ")".
                if (out.size() + head.size() + values.size() + piece.size() + 1 < size)
                    values += piece;
            }
            handler->AddDeviceDescription(entry->cid, node->address, entry->data[protocol], descriptions);
            handler->AddExtraAttributes(entry->cid, node->address, entry->data[protocol], extras);
        }
        if (!values.empty())
            out += head + values + ")";
    }

    bool descriptionsOpen = false;
    for (const std::string &text : descriptions) {
        if (AppendIfFits(out, (descriptionsOpen ? "," : ",(device-description=") + text, size, 1))
            descriptionsOpen = true;
    }
    if (descriptionsOpen)
        out += ")";

    for (const std::string &item : extras)
        AppendIfFits(out, "," + item, size);

    std::memcpy(buffer, out.data(), out.size());
    buffer[out.size()] = '\0';
    return static_cast<int>(out.size());
}

void ParseAttributeList(ComponentCache &cache, const std::string &text)
{
    CID cid;
    std::optional<std::string> fctn;
    std::optional<std::string> uacn;
    std::optional<std::string> description;
    std::optional<std::string> values[discovery::kProtocolCount];
    std::map<std::string, std::string> extras;

    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] == '(')
            ++position;
        const std::size_t equals = text.find('=', position);
        if (equals == std::string::npos)
            return;
        const std::size_t close = text.find(')', equals + 1);
        if (close == std::string::npos)
            return;
        const std::string tag = text.substr(position, equals - position);
        std::string value = text.substr(equals + 1, close - equals - 1);
        if (AttrTagMatch(tag.c_str(), "cid")) {
            cid.FromText(value);
        } else if (AttrTagMatch(tag.c_str(), "acn-fctn")) {
            fctn = value;
        } else if (AttrTagMatch(tag.c_str(), "acn-uacn")) {
            uacn = value;
        } else if (AttrTagMatch(tag.c_str(), "device-description")) {
            description = value;
        } else {
            bool taken = false;
            for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount && !taken; ++protocol) {
                if (AttrTagMatch(tag.c_str(), cache.Handler(protocol)->GetCslTag())) {
                    values[protocol] = value;
                    taken = true;
                }
            }
            if (!taken)
                extras.emplace(tag, value);
        }
        const std::size_t next = text.find('(', close + 1);
        if (next == std::string::npos)
            break;
        position = next;
    }

    if (cid == CID())
        return;
    if (const ComponentEntry *known = cache.FindByCid(cid); known && discovery::IsLocalHandle(known->handle))
        return;
    for (std::uint32_t protocol = 0; protocol < discovery::kProtocolCount; ++protocol) {
        if (values[protocol])
            AddFromAttributes(cache, cid, fctn ? fctn->c_str() : nullptr, uacn ? uacn->c_str() : nullptr, protocol,
                              *values[protocol], description ? description->c_str() : nullptr, extras);
    }
}

void AddFromAttributes(ComponentCache &cache, const CID &cid, const char *fctn, const char *uacn,
                       std::uint32_t protocol, const std::string &values, const char *deviceDescription,
                       const std::map<std::string, std::string> &extras)
{
    CProtocolBase *handler = cache.Handler(protocol);
    IAsyncSocketServ *sockets = cache.Sockets();
    if (!handler || !sockets)
        return;
    struct Candidate
    {
        CIPAddr address;
        void *record = nullptr;
    };
    const std::size_t count = static_cast<std::size_t>(cache.InterfaceCount());
    std::vector<Candidate> onSubnet(count);
    std::vector<Candidate> offSubnet(count);

    std::size_t start = 0;
    while (start <= values.size()) {
        std::size_t end = values.find(',', start);
        if (end == std::string::npos)
            end = values.size();
        const std::string value = values.substr(start, end - start);
        start = end + 1;

        CIPAddr address;
        void *record = nullptr;
        if (!handler->ParseCslValue(cid, fctn, uacn, value.c_str(), address, record, deviceDescription, extras))
            continue;
        bool usedDefault = false;
        const std::int32_t netIntf = sockets->FindNetIntf(address, usedDefault);
        bool usable = cache.InterfaceEnabled(netIntf);
        if (usable && IsLoopback(address)) {
            // A loopback address names this machine: only an interface that
            // is itself on loopback can reach it.
            NetIntfInfo info;
            usable = sockets->GetNetIntfInfo(netIntf, info) && IsLoopback(info.address);
        }
        if (!usable) {
            handler->FreeData(record);
            continue;
        }
        address.SetInterface(netIntf);
        Candidate &on = onSubnet[static_cast<std::size_t>(netIntf)];
        Candidate &off = offSubnet[static_cast<std::size_t>(netIntf)];
        if (!usedDefault) {
            if (on.record) {
                handler->FreeData(record);
            } else {
                on = {address, record};
            }
        } else if (!off.record) {
            off = {address, record};
        } else if (off.address.IsLinkLocal()) {
            handler->FreeData(off.record);
            off = {address, record};
        } else {
            handler->FreeData(record);
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        const Candidate &chosen = onSubnet[i].record ? onSubnet[i] : offSubnet[i];
        if (chosen.record) {
            std::uint32_t handle = 0;
            cache.Add(false, false, cid, chosen.address, AddressState::Discovered, protocol, chosen.record, false,
                      true, handle);
        }
        handler->FreeData(onSubnet[i].record);
        handler->FreeData(offSubnet[i].record);
    }
}

} // namespace attributes
