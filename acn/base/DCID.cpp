#include "acn/base/DCID.h"

DCID::DCID() = default;

DCID::DCID(const DCID &other) = default;

DCID::DCID(std::string_view text) : m_cid(text) {}

DCID::~DCID() = default;

DCID &DCID::operator=(const DCID &other) = default;

bool DCID::operator==(const DCID &other) const
{
    return m_cid == other.m_cid;
}

bool DCID::operator!=(const DCID &other) const
{
    return m_cid != other.m_cid;
}

std::size_t DCID::ToText(char *out, std::size_t size) const
{
    return m_cid.ToText(out, size);
}

std::string DCID::ToText() const
{
    return m_cid.ToText();
}

void DCID::FromText(const char *text, std::size_t length)
{
    m_cid.FromText(text, length);
}
