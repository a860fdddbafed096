#include "acn/dmp/DMPTypes.h"

#include <cstdio>

std::uint32_t DMPNumericWidth(std::uint32_t dataType)
{
    switch (dataType) {
    case DMPs1int:
    case DMPu1int:
    case DMPbool:
        return 1;
    case DMPs2int:
    case DMPu2int:
        return 2;
    case DMPs4int:
    case DMPu4int:
    case DMPfloat:
        return 4;
    case DMPs8int:
    case DMPu8int:
    case DMPdouble:
        return 8;
    default:
        return 0;
    }
}

std::string DMPErrorText(std::uint32_t error, std::uint32_t dataType)
{
    switch (error) {
    case kDMPErrorBadRangeCount:
        return "Bad RANGE address count";
    case kDMPErrorExists:
        return "Exists - should never get this!!";
    case kDMPErrorTypeNotFound: {
        char text[48];
        std::snprintf(text, sizeof text, "DMP data type (%u) not found", dataType);
        return text;
    }
    case kDMPErrorNullData:
        return "Data buffer is NULL";
    case kDMPErrorSizeMismatch:
        return "Data size / buffer mismatch";
    case kDMPErrorWrite:
        return "WriteError - should never get this!!";
    case kDMPErrorUnsupported:
        return "Unsupported - should never get this!!";
    case kDMPErrorBacklogFull:
        return "Blocks waiting for SDT at their bound";
    default:
        return "Unknown DMPError!";
    }
}
