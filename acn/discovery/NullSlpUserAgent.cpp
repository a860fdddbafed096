#include "acn/discovery/NullSlpUserAgent.h"

ISlpUserAgent::~ISlpUserAgent() = default;

SLPError NullSlpUserAgent::SLPOpen(const char *, SLPBoolean, SLPHandle &)
{
    return SLP_OK;
}

void NullSlpUserAgent::SLPClose(SLPHandle) {}

SLPError NullSlpUserAgent::SLPAssociateIFList(SLPHandle, const char *)
{
    return SLP_OK;
}

SLPError NullSlpUserAgent::SLPAssociateIP(SLPHandle, const char *)
{
    return SLP_OK;
}

const char *NullSlpUserAgent::SLPGetProperty(const char *)
{
    return nullptr;
}

SLPError NullSlpUserAgent::SLPReg(SLPHandle, const char *, std::uint16_t, const char *, const char *, SLPBoolean,
                                  SLPRegReport, void *)
{
    return SLP_OK;
}

SLPError NullSlpUserAgent::SLPDereg(SLPHandle, const char *, SLPRegReport, void *)
{
    return SLP_OK;
}

SLPError NullSlpUserAgent::SLPFindSrvs(SLPHandle, const char *, const char *, const char *, SLPSrvURLCallback,
                                       void *)
{
    return SLP_OK;
}

SLPError NullSlpUserAgent::SLPFindAttrs(SLPHandle, const char *, const char *, const char *, SLPAttrCallback,
                                        void *)
{
    return SLP_OK;
}
