#pragma once

#include "acn/discovery/ISlpUserAgent.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// An SLP agent for tests: records every call with its texts, fails the
// calls the test names, answers "net.slp.isDA" when told to, and can hand
// URLs and lists to the callbacks of the last search.
class FakeSlpUserAgent : public ISlpUserAgent
{
public:
    struct Call
    {
        std::string name;
        std::string url;
        std::string attributes;
        std::uint16_t lifetime = 0;
        bool fresh = false;
        SLPHandle handle = 0;
    };

    SLPError SLPOpen(const char *language, SLPBoolean isAsync, SLPHandle &handle) override;
    void SLPClose(SLPHandle handle) override;
    SLPError SLPAssociateIFList(SLPHandle handle, const char *interfaces) override;
    SLPError SLPAssociateIP(SLPHandle handle, const char *address) override;
    const char *SLPGetProperty(const char *name) override;
    SLPError SLPReg(SLPHandle handle, const char *url, std::uint16_t lifetime, const char *serviceType,
                    const char *attributes, SLPBoolean fresh, SLPRegReport callback, void *cookie) override;
    SLPError SLPDereg(SLPHandle handle, const char *url, SLPRegReport callback, void *cookie) override;
    SLPError SLPFindSrvs(SLPHandle handle, const char *serviceType, const char *scopes, const char *filter,
                         SLPSrvURLCallback callback, void *cookie) override;
    SLPError SLPFindAttrs(SLPHandle handle, const char *url, const char *scopes, const char *attributeIds,
                          SLPAttrCallback callback, void *cookie) override;

    // --- the test's side ----------------------------------------------------
    // Calls of that name (e.g. "SLPReg") return SLP_NETWORK_ERROR.
    void Fail(const std::string &name);
    void Succeed(const std::string &name);
    void SetIsDA(std::optional<std::string> value);
    std::vector<Call> Calls() const;
    std::vector<Call> TakeCalls();
    std::vector<std::string> CallNames() const;
    // Hands a list to the callback of the last SLPFindAttrs; false when
    // there was none.
    bool DeliverAttributes(const std::string &attributes);

private:
    SLPError Record(Call call);

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::set<std::string> m_failing;
    std::optional<std::string> m_isDA;
    SLPAttrCallback m_attrCallback = nullptr;
    void *m_attrCookie = nullptr;
};
