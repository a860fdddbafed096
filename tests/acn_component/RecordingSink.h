#pragma once

#include "acn/base/CID.h"
#include "acn/base/DCID.h"
#include "acn/component/IComponentDiscNotify.h"
#include "acn/component/IControllerNotify.h"
#include "acn/component/IPropertyNotify.h"

#include <cstdio>
#include <string>
#include <vector>

namespace componenttest {

using Calls = std::vector<std::string>;

// A property handler or controller sink that records what reaches it.
class RecordingSink : public IPropertyNotify, public IControllerNotify, public IComponentDiscNotify
{
public:
    RecordingSink(const std::string &name, Calls &calls) : m_name(name), m_calls(calls) {}

    std::uint8_t answer = 0;
    std::uint32_t size = 4;
    bool eventSession = false;

    std::uint8_t SetProperty(const CID &, std::uint32_t address, std::uint32_t,
                             const std::uint8_t *) override
    {
        Note("SetProperty", address);
        return answer;
    }
    std::uint8_t GetProperty(const CID &, std::uint32_t address, DMPValueInfo &, std::uint8_t *,
                             std::uint32_t) override
    {
        Note("GetProperty", address);
        return answer;
    }
    std::uint32_t GetPropertyInfo(const CID &, std::uint32_t address,
                                  std::uint32_t &dataType) override
    {
        Note("GetPropertyInfo", address);
        dataType = 3;
        return size;
    }
    std::uint8_t Subscribe(const CID &, std::uint32_t address) override
    {
        Note("Subscribe", address);
        return answer;
    }
    bool SelectEventSession(std::uint32_t address) override
    {
        Note("SelectEventSession", address);
        return eventSession;
    }

    void GetPropFail(const CID &, std::uint32_t address, std::uint8_t) override
    {
        Note("GetPropFail", address);
    }
    void GetPropSucceed(const CID &, std::uint32_t address, std::uint32_t,
                        const std::uint8_t *) override
    {
        Note("GetPropSucceed", address);
    }
    void SetPropFail(const CID &, std::uint32_t address, std::uint8_t) override
    {
        Note("SetPropFail", address);
    }
    void SubscribeSucceed(const CID &, std::uint32_t address) override
    {
        Note("SubscribeSucceed", address);
    }
    void SubscribeReject(const CID &, std::uint32_t address, std::uint8_t) override
    {
        Note("SubscribeReject", address);
    }
    void Disconnected(const CID &) override { Note("Disconnected", 0); }
    void Connected(const CID &) override { Note("Connected", 0); }
    void Reconnecting(const CID &) override { Note("Reconnecting", 0); }
    void Event(const CID &, const DMPAddress &address, std::uint32_t, const std::uint8_t *) override
    {
        Note("Event", address.address);
    }

    bool ComponentDiscovered(const CID &cid, const DCID &, std::uint32_t handle) override
    {
        m_calls.push_back(m_name + ".ComponentDiscovered " + cid.ToText().substr(0, 8) + " " +
                          std::to_string(handle));
        return eventSession;
    }
    bool ComponentLost(const CID &cid, const DCID &, std::uint32_t handle) override
    {
        m_calls.push_back(m_name + ".ComponentLost " + cid.ToText().substr(0, 8) + " " +
                          std::to_string(handle));
        return eventSession;
    }

private:
    void Note(const char *call, std::uint32_t address)
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", address);
        m_calls.push_back(m_name + "." + call + " " + hex);
    }

    std::string m_name;
    Calls &m_calls;
};

} // namespace componenttest
