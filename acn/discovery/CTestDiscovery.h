#pragma once

#include "acn/discovery/CProtocolBase.h"

// Protocol 2 (test), with TestDiscoveryRecord: published as "nrx.test" with
// the address value "esta.sdt/<address>;nrx.test/<dcid>".
class CTestDiscovery : public CProtocolBase
{
public:
    std::uint32_t GetProtocolId() const override;
    void *CreateData(const void *source) override;
    void FreeData(void *record) override;
    bool CopyData(void *destination, const void *source) override;
    bool CompareData(const void *a, const void *b) override;
    const char *GetFctn(const void *record) override;
    const char *GetUacn(const void *record) override;
    const char *GetProtocolName() const override;
    const char *GetCslTag() const override;
    bool BuildCslValue(const CID &cid, const CIPAddr &address, const void *record, std::string &value) override;
    bool ParseCslValue(const CID &cid, const char *fctn, const char *uacn, const char *value, CIPAddr &address,
                       void *&record, const char *deviceDescription, const ExtrasMap &extras) override;
};
