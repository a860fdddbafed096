#pragma once

#include <cstdint>
#include <string>

// The DMP vocabulary shared by the engine, the builder, the proxy and the
// components: vectors, data types, value descriptors, reason bytes and
// operation results.

// The 16 DMP vectors; anything above kDMPDeallocateMap is not used.
enum DMPVector : std::uint8_t {
    kDMPGetProperty = 1,
    kDMPSetProperty = 2,
    kDMPGetPropertyReply = 3,
    kDMPEvent = 4,
    kDMPMapProperty = 5,
    kDMPUnmapProperty = 6,
    kDMPSubscribe = 7,
    kDMPUnsubscribe = 8,
    kDMPGetPropertyFail = 9,
    kDMPSetPropertyFail = 10,
    kDMPMapPropertyFail = 11,
    kDMPSubscribeAccept = 12,
    kDMPSubscribeReject = 13,
    kDMPAllocateMap = 14,
    kDMPAllocateMapReply = 15,
    kDMPDeallocateMap = 16,
};
constexpr std::uint8_t kDMPMaxVector = kDMPDeallocateMap;

// Data types of property values. Multi-byte numbers travel big-endian and
// sit in memory in the machine's own order.
enum DMPDataType : std::uint32_t {
    DMPUknown = 0, // never packed or unpacked
    DMPs1int = 1,
    DMPs2int = 2,
    DMPs4int = 3,
    DMPs8int = 4,
    DMPu1int = 5,
    DMPu2int = 6,
    DMPu4int = 7,
    DMPu8int = 8,
    DMPfloat = 9,  // carried like a 4-byte integer
    DMPdouble = 10, // carried like an 8-byte integer
    DMPfixBinOb = 11, // the descriptor's size in octets, as they are
    DMPvarBinOb = 12, // 2-byte length counting itself, then the octets
    DMPbool = 13,
};
constexpr std::uint32_t kDMPMaxDataType = DMPbool;

// Bytes of one value of a numeric type (1, 2, 4 or 8); 0 for the unknown
// type, the two binary objects and codes outside the table.
std::uint32_t DMPNumericWidth(std::uint32_t dataType);

// Describes data handed to the DMP for sending: with oneForAll set, one
// descriptor for every item of the address; otherwise one per item.
struct DMPValueInfo
{
    std::uint32_t dataType; // a DMPDataType
    std::uint32_t size;     // bytes of one value in memory (varBinOb: without its length)
    std::uint8_t oneForAll;
};

// Reason bytes: one per address in the fail, reject and map-reply PDUs.
enum DMPReason : std::uint8_t {
    kDMPReasonSuccess = 0,
    kDMPReasonUnspecified = 1,
    kDMPReasonNoSuchProperty = 2,
    kDMPReasonNotReadable = 3,
    kDMPReasonNotWritable = 4,
    kDMPReasonDataError = 5,
    kDMPReasonMapNotAllocated = 7,
    kDMPReasonNotLeader = 8,
    kDMPReasonNoMap = 9,
    kDMPReasonSubscriptionRefused = 10,
};

// Results of the IDMP operations (a code space apart from the reason bytes).
constexpr std::uint32_t kDMPResultOk = 0;
constexpr std::uint32_t kDMPResultFailed = 1;
constexpr std::uint32_t kDMPResultNotFound = 3;
// An event SDT had no room for yet: it waits, in order behind what waited
// before it, and goes as members acknowledge. Apart from every builder error.
constexpr std::uint32_t kDMPResultHeld = 16;

// Builder errors; the operations that queue PDUs return them as their result.
enum DMPError : std::uint32_t {
    kDMPErrorNone = 0,
    kDMPErrorBadRangeCount = 1,
    kDMPErrorExists = 2,
    kDMPErrorTypeNotFound = 3,
    kDMPErrorNullData = 4,
    kDMPErrorSizeMismatch = 5,
    kDMPErrorWrite = 6,
    kDMPErrorUnsupported = 7,
    // The builder's blocks waiting for SDT reached their bound; nothing was
    // queued, and the caller may try again once members have caught up.
    kDMPErrorBacklogFull = 8,
};

// The text a packing failure line carries; dataType fills the type-not-found one.
std::string DMPErrorText(std::uint32_t error, std::uint32_t dataType);

// The component handle that stands for no component and, as a destination,
// for every member of a session.
constexpr std::uint32_t kDMPNoHandle = 0xFFFFFFFF;
// Local components' handles carry this bit; tables index by the rest.
constexpr std::uint32_t kDMPLocalHandleBit = 0x80000000;
