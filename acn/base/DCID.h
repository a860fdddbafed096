#pragma once

#include "acn/base/CID.h"

#include <cstddef>
#include <string>
#include <string_view>

// Device class identifier: a UUID like a CID, but naming a kind of device
// rather than one component, so it has no order and never keys a map.
class DCID
{
public:
    DCID();
    DCID(const DCID &other);
    explicit DCID(std::string_view text);
    virtual ~DCID();

    DCID &operator=(const DCID &other);

    const CID &GetCID() const { return m_cid; }
    void SetCID(const CID &cid) { m_cid = cid; }

    bool operator==(const DCID &other) const;
    bool operator!=(const DCID &other) const;

    // The same text forms as CID.
    std::size_t ToText(char *out, std::size_t size) const;
    std::string ToText() const;
    void FromText(const char *text, std::size_t length);
    void FromText(std::string_view text) { FromText(text.data(), text.size()); }

private:
    CID m_cid;
};
