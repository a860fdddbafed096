#include "acn/component/testing/RecordingComponentNotify.h"

#include <algorithm>
#include <cstring>

namespace {

std::string Hex(std::uint32_t value)
{
    return HexText(value);
}

std::string AddressText(const DMPAddress &address)
{
    std::string text = Hex(address.address) + "/" + std::to_string(address.size);
    if (address.range)
        text += "+" + std::to_string(address.increment) + "x" + std::to_string(address.count);
    return text;
}

} // namespace

void RecordingComponentNotify::Name(const CID &cid, const std::string &name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_names[cid] = name;
}

void RecordingComponentNotify::Serve(std::uint32_t address, const Property &property)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_properties[address] = property;
}

std::string RecordingComponentNotify::NameOf(const CID &cid)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_names.find(cid);
    return found == m_names.end() ? cid.ToText() : found->second;
}

std::optional<RecordingComponentNotify::Property> RecordingComponentNotify::Find(std::uint32_t address)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_properties.find(address);
    if (found == m_properties.end())
        return std::nullopt;
    return found->second;
}

std::uint8_t RecordingComponentNotify::SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size,
                                                   const std::uint8_t *data)
{
    m_journal.Note("app.SetProperty " + NameOf(cid) + " " + Hex(address) + " [" + BytesText(size, data) + "]");
    const auto property = Find(address);
    return property ? property->setReason : 1;
}

std::uint8_t RecordingComponentNotify::GetProperty(const CID &cid, std::uint32_t address, DMPValueInfo &info,
                                                   std::uint8_t *buffer, std::uint32_t capacity)
{
    m_journal.Note("app.GetProperty " + NameOf(cid) + " " + Hex(address) + " capacity=" + std::to_string(capacity) +
                   " info=" + std::to_string(info.dataType) + "/" + Hex(info.size) + "/" +
                   std::to_string(info.oneForAll));
    const auto property = Find(address);
    if (!property)
        return 1;
    if (property->getReason != 0)
        return property->getReason;
    const std::size_t copied = std::min<std::size_t>(property->value.size(), buffer ? capacity : 0);
    if (copied)
        std::memcpy(buffer, property->value.data(), copied);
    info.dataType = property->dataType;
    info.size = property->reportedSize ? *property->reportedSize : std::uint32_t(property->value.size());
    return 0;
}

std::uint32_t RecordingComponentNotify::GetPropertyInfo(const CID &, std::uint32_t address, std::uint32_t &dataType)
{
    const auto property = Find(address);
    if (!property) {
        dataType = 0;
        return 0xFFFFFFFF;
    }
    dataType = property->dataType;
    return std::uint32_t(property->value.size());
}

std::uint8_t RecordingComponentNotify::Subscribe(const CID &cid, std::uint32_t address)
{
    m_journal.Note("app.Subscribe " + NameOf(cid) + " " + Hex(address));
    const auto property = Find(address);
    return property ? property->subscribeReason : 10;
}

bool RecordingComponentNotify::SelectEventSession(std::uint32_t address)
{
    const auto property = Find(address);
    return property ? property->eventSessionA : true;
}

bool RecordingComponentNotify::AddComponentRoute(const CID &cid, std::uint32_t handle, IProtocolComponent *)
{
    m_journal.Note("app.AddComponentRoute " + NameOf(cid) + " " + Hex(handle));
    return routeOk;
}

bool RecordingComponentNotify::RemoveComponentRoute(const CID &cid, std::uint32_t handle)
{
    m_journal.Note("app.RemoveComponentRoute " + NameOf(cid) + " " + Hex(handle));
    return true;
}

IPropertyNotify *RecordingComponentNotify::GetPropertyNotify()
{
    return servesProperties ? this : nullptr;
}

bool RecordingComponentNotify::ComponentDiscovered(const CID &cid, const DCID &dcid, std::uint32_t handle)
{
    m_journal.Note("app.ComponentDiscovered " + NameOf(cid) + " dcid=" + NameOf(dcid.GetCID()) + " " + Hex(handle));
    return true;
}

bool RecordingComponentNotify::ComponentLost(const CID &cid, const DCID &dcid, std::uint32_t handle)
{
    m_journal.Note("app.ComponentLost " + NameOf(cid) + " dcid=" + NameOf(dcid.GetCID()) + " " + Hex(handle));
    return true;
}

void RecordingComponentNotify::GetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason)
{
    m_journal.Note("app.GetPropFail " + NameOf(cid) + " " + Hex(address) + " reason=" + std::to_string(reason));
}

void RecordingComponentNotify::GetPropSucceed(const CID &cid, std::uint32_t address, std::uint32_t size,
                                              const std::uint8_t *data)
{
    m_journal.Note("app.GetPropSucceed " + NameOf(cid) + " " + Hex(address) + " [" + BytesText(size, data) + "]");
}

void RecordingComponentNotify::SetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason)
{
    m_journal.Note("app.SetPropFail " + NameOf(cid) + " " + Hex(address) + " reason=" + std::to_string(reason));
}

void RecordingComponentNotify::SubscribeSucceed(const CID &cid, std::uint32_t address)
{
    m_journal.Note("app.SubscribeSucceed " + NameOf(cid) + " " + Hex(address));
}

void RecordingComponentNotify::SubscribeReject(const CID &cid, std::uint32_t address, std::uint8_t reason)
{
    m_journal.Note("app.SubscribeReject " + NameOf(cid) + " " + Hex(address) + " reason=" + std::to_string(reason));
}

void RecordingComponentNotify::Disconnected(const CID &cid)
{
    m_journal.Note("app.Disconnected " + NameOf(cid));
}

void RecordingComponentNotify::Connected(const CID &cid)
{
    m_journal.Note("app.Connected " + NameOf(cid));
}

void RecordingComponentNotify::Reconnecting(const CID &cid)
{
    m_journal.Note("app.Reconnecting " + NameOf(cid));
}

void RecordingComponentNotify::Event(const CID &cid, const DMPAddress &address, std::uint32_t size,
                                     const std::uint8_t *data)
{
    m_journal.Note("app.Event " + NameOf(cid) + " " + AddressText(address) + " [" + BytesText(size, data) + "]");
}
