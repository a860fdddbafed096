#pragma once

#include "acn/discovery/CProtocolBase.h"

// Protocol 1 (DMP), with DMPDiscoveryRecord: published as "esta.dmp" with
// the address value "esta.sdt/<address>;esta.dmp/[c]d:<dcid>", the device
// description and the component's own "csl-esta.dmp.values" text.
class CDMPDiscovery : public CProtocolBase
{
public:
    std::uint32_t GetProtocolId() const override;
    void *CreateData(const void *source) override;
    void FreeData(void *record) override;
    // Texts published in lists are sanitised; the device description is
    // taken as it is, and the no-registration flag is never copied.
    bool CopyData(void *destination, const void *source) override;
    bool CompareData(const void *a, const void *b) override;
    const char *GetFctn(const void *record) override;
    const char *GetUacn(const void *record) override;
    const char *GetProtocolName() const override;
    const char *GetCslTag() const override;
    bool BuildCslValue(const CID &cid, const CIPAddr &address, const void *record, std::string &value) override;
    void AddDeviceDescription(const CID &cid, const CIPAddr &address, const void *record,
                              TextSet &descriptions) override;
    void AddExtraAttributes(const CID &cid, const CIPAddr &address, const void *record, TextSet &extras) override;
    bool ParseCslValue(const CID &cid, const char *fctn, const char *uacn, const char *value, CIPAddr &address,
                       void *&record, const char *deviceDescription, const ExtrasMap &extras) override;
};
