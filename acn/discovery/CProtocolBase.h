#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <set>
#include <string>

// What discovery knows of one protocol: how its data record is made,
// copied, compared and freed, and how its part of an attribute list is
// written and read. The cache never looks inside a record itself.
class CProtocolBase
{
public:
    // Hands a record back to its handler's FreeData.
    struct RecordDeleter
    {
        CProtocolBase *handler;
        void operator()(void *record) const { handler->FreeData(record); }
    };

    using TextSet = std::set<std::string>;
    using ExtrasMap = std::map<std::string, std::string>;

    virtual ~CProtocolBase();

    virtual std::uint32_t GetProtocolId() const = 0;
    // A new record filled from source by CopyData; null when none can be
    // made or source is null.
    virtual void *CreateData(const void *source) = 0;
    // Null is allowed.
    virtual void FreeData(void *record) = 0;
    // False when either is null.
    virtual bool CopyData(void *destination, const void *source) = 0;
    // Equal as they would be stored; false when either is null.
    virtual bool CompareData(const void *a, const void *b) = 0;
    // Null when empty or absent.
    virtual const char *GetFctn(const void *record);
    virtual const char *GetUacn(const void *record);
    // The name listed under "acn-services".
    virtual const char *GetProtocolName() const = 0;
    // The tag of the protocol's address attribute.
    virtual const char *GetCslTag() const = 0;
    // One address value; false when the protocol publishes none.
    virtual bool BuildCslValue(const CID &cid, const CIPAddr &address, const void *record, std::string &value);
    virtual void AddDeviceDescription(const CID &cid, const CIPAddr &address, const void *record,
                                      TextSet &descriptions);
    // Whole items, "(tag=value)".
    virtual void AddExtraAttributes(const CID &cid, const CIPAddr &address, const void *record, TextSet &extras);
    // A new record and the address from one received value; true when the
    // address is a usable one with a port. On false no record is handed out.
    virtual bool ParseCslValue(const CID &cid, const char *fctn, const char *uacn, const char *value,
                               CIPAddr &address, void *&record, const char *deviceDescription,
                               const ExtrasMap &extras);

protected:
    // CreateData and FreeData of a handler whose record is Record. Records
    // come from the handler's own pool, so the cache's small entries and
    // address nodes are not strewn between kilobyte records: a tick's walk
    // over every address then stays in far fewer cache lines.
    template <typename Record> void *CreateRecord(const void *source)
    {
        if (!source)
            return nullptr;
        void *memory = AllocateRecord(sizeof(Record), alignof(Record));
        if (!memory)
            return nullptr;
        auto *record = new (memory) Record();
        CopyData(record, source);
        return record;
    }
    // An empty record from the pool, owned by the pointer until released
    // (and then freed with FreeData); null when memory ran out.
    template <typename Record> std::unique_ptr<Record, RecordDeleter> NewRecord()
    {
        void *memory = AllocateRecord(sizeof(Record), alignof(Record));
        return std::unique_ptr<Record, RecordDeleter>(memory ? new (memory) Record() : nullptr, RecordDeleter{this});
    }
    template <typename Record> void FreeRecord(void *record)
    {
        if (!record)
            return;
        static_cast<Record *>(record)->~Record();
        m_records.deallocate(record, sizeof(Record), alignof(Record));
    }

    // Parses the part shared by every protocol's value, "esta.sdt/" and the
    // address up to ";": false for a value shorter than the prefix or with
    // ";" right behind it. position is left after the ";" (or at the end).
    static bool ParseSdtPrefix(const std::string &value, CIPAddr &address, std::size_t &position);
    // The "/"-delimited token that follows the protocol name at position;
    // false when there is none.
    static bool ProtocolToken(const std::string &value, std::size_t position, std::string &token);

    // The value being parsed; only ParseCslValue uses it, under the
    // exclusive cache lock.
    std::string m_work;

private:
    // Null when memory ran out.
    void *AllocateRecord(std::size_t size, std::size_t alignment);

    // Thread-safe: copies are made and freed under the shared cache lock
    // by several threads at once.
    std::pmr::synchronized_pool_resource m_records;
};

// Protocol 0: the addresses SDT has seen. Its record is one number, and it
// publishes nothing.
class CInternalDiscovery : public CProtocolBase
{
public:
    std::uint32_t GetProtocolId() const override;
    void *CreateData(const void *source) override;
    void FreeData(void *record) override;
    bool CopyData(void *destination, const void *source) override;
    bool CompareData(const void *a, const void *b) override;
    const char *GetProtocolName() const override;
    const char *GetCslTag() const override;
};
