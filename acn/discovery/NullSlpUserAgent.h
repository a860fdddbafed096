#pragma once

#include "acn/discovery/ISlpUserAgent.h"

// The agent discovery runs with when the machine has none: every call
// succeeds and delivers nothing, so registrations "succeed" and components
// are found through the supplemental channel alone. The handle it opens is
// 0, so whether one is open is the caller's own flag.
class NullSlpUserAgent : public ISlpUserAgent
{
public:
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
};
