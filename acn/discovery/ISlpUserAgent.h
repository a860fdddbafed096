#pragma once

#include <cstdint>

// The SLP user agent that discovery registers its local components with and
// asks for other services, in the shape of the RFC 2614 calls plus the
// two interface-binding extensions that agents commonly add. Every call is
// made under discovery's SLP lock, so an agent need not be thread-safe.

using SLPHandle = std::uintptr_t;
using SLPError = std::int32_t;
using SLPBoolean = bool;

constexpr SLPError SLP_OK = 0;
constexpr SLPError SLP_PARSE_ERROR = -2;
constexpr SLPError SLP_INTERNAL_SYSTEM_ERROR = -20;
constexpr SLPError SLP_NETWORK_ERROR = -23;

// Registration and de-registration results.
using SLPRegReport = void (*)(SLPHandle handle, SLPError error, void *cookie);
// One service URL per call; return true for more.
using SLPSrvURLCallback = SLPBoolean (*)(SLPHandle handle, const char *url, std::uint16_t lifetime,
                                         SLPError error, void *cookie);
// One attribute list per call; return true for more.
using SLPAttrCallback = SLPBoolean (*)(SLPHandle handle, const char *attributes, SLPError error, void *cookie);

class ISlpUserAgent
{
public:
    virtual ~ISlpUserAgent();

    virtual SLPError SLPOpen(const char *language, SLPBoolean isAsync, SLPHandle &handle) = 0;
    virtual void SLPClose(SLPHandle handle) = 0;
    // Comma-separated dotted quads of the interfaces to use.
    virtual SLPError SLPAssociateIFList(SLPHandle handle, const char *interfaces) = 0;
    virtual SLPError SLPAssociateIP(SLPHandle handle, const char *address) = 0;
    // Null when the property is not set.
    virtual const char *SLPGetProperty(const char *name) = 0;
    virtual SLPError SLPReg(SLPHandle handle, const char *url, std::uint16_t lifetime, const char *serviceType,
                            const char *attributes, SLPBoolean fresh, SLPRegReport callback, void *cookie) = 0;
    virtual SLPError SLPDereg(SLPHandle handle, const char *url, SLPRegReport callback, void *cookie) = 0;
    virtual SLPError SLPFindSrvs(SLPHandle handle, const char *serviceType, const char *scopes, const char *filter,
                                 SLPSrvURLCallback callback, void *cookie) = 0;
    virtual SLPError SLPFindAttrs(SLPHandle handle, const char *url, const char *scopes, const char *attributeIds,
                                  SLPAttrCallback callback, void *cookie) = 0;
};
