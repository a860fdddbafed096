#include "acn/discovery/testing/FakeSlpUserAgent.h"

SLPError FakeSlpUserAgent::Record(Call call)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const bool fails = m_failing.count(call.name) != 0;
    m_calls.push_back(std::move(call));
    return fails ? SLP_NETWORK_ERROR : SLP_OK;
}

SLPError FakeSlpUserAgent::SLPOpen(const char *, SLPBoolean, SLPHandle &handle)
{
    handle = 0x51;
    return Record({"SLPOpen", {}, {}, 0, false});
}

void FakeSlpUserAgent::SLPClose(SLPHandle)
{
    Record({"SLPClose", {}, {}, 0, false});
}

SLPError FakeSlpUserAgent::SLPAssociateIFList(SLPHandle, const char *interfaces)
{
    return Record({"SLPAssociateIFList", {}, interfaces ? interfaces : "", 0, false});
}

SLPError FakeSlpUserAgent::SLPAssociateIP(SLPHandle, const char *address)
{
    return Record({"SLPAssociateIP", {}, address ? address : "", 0, false});
}

const char *FakeSlpUserAgent::SLPGetProperty(const char *name)
{
    Record({"SLPGetProperty", {}, name ? name : "", 0, false});
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_isDA && name && std::string(name) == "net.slp.isDA" ? m_isDA->c_str() : nullptr;
}

SLPError FakeSlpUserAgent::SLPReg(SLPHandle, const char *url, std::uint16_t lifetime, const char *,
                                  const char *attributes, SLPBoolean fresh, SLPRegReport, void *)
{
    return Record({"SLPReg", url ? url : "", attributes ? attributes : "", lifetime, fresh});
}

SLPError FakeSlpUserAgent::SLPDereg(SLPHandle, const char *url, SLPRegReport, void *)
{
    return Record({"SLPDereg", url ? url : "", {}, 0, false});
}

SLPError FakeSlpUserAgent::SLPFindSrvs(SLPHandle, const char *serviceType, const char *, const char *,
                                       SLPSrvURLCallback, void *)
{
    return Record({"SLPFindSrvs", serviceType ? serviceType : "", {}, 0, false});
}

SLPError FakeSlpUserAgent::SLPFindAttrs(SLPHandle handle, const char *url, const char *, const char *,
                                        SLPAttrCallback callback, void *cookie)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_attrCallback = callback;
        m_attrCookie = cookie;
    }
    return Record({"SLPFindAttrs", url ? url : "", {}, 0, false, handle});
}

void FakeSlpUserAgent::Fail(const std::string &name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failing.insert(name);
}

void FakeSlpUserAgent::Succeed(const std::string &name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failing.erase(name);
}

void FakeSlpUserAgent::SetIsDA(std::optional<std::string> value)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_isDA = std::move(value);
}

std::vector<FakeSlpUserAgent::Call> FakeSlpUserAgent::Calls() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

std::vector<FakeSlpUserAgent::Call> FakeSlpUserAgent::TakeCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<Call> out;
    out.swap(m_calls);
    return out;
}

std::vector<std::string> FakeSlpUserAgent::CallNames() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> names;
    for (const Call &call : m_calls)
        names.push_back(call.name);
    return names;
}

bool FakeSlpUserAgent::DeliverAttributes(const std::string &attributes)
{
    SLPAttrCallback callback;
    void *cookie;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        callback = m_attrCallback;
        cookie = m_attrCookie;
    }
    if (!callback)
        return false;
    callback(0, attributes.c_str(), SLP_OK, cookie);
    return true;
}
