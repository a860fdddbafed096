#include "acn/dmp/CDMPBuffer.h"

#include <algorithm>

CDMPBuffer::CDMPBuffer(std::uint32_t maximum, std::uint32_t initialCapacity, bool reserve)
    : m_maximum(maximum)
    , m_headerReserve(reserve ? (maximum > 4095 ? 5 : 4) : 0)
    , m_length(0)
{
    if (initialCapacity == 0)
        initialCapacity = 50;
    if (initialCapacity <= maximum)
        m_storage.resize(initialCapacity);
}

CDMPBuffer::~CDMPBuffer() = default;

bool CDMPBuffer::Reserve(std::uint32_t n)
{
    if (n <= Capacity())
        return true;
    if (n > m_maximum)
        return false;
    std::uint64_t capacity = Capacity();
    while (capacity < n)
        capacity = 2 * capacity + 2;
    m_storage.resize(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_maximum)));
    return true;
}

bool CDMPBuffer::SetLength(std::uint32_t n)
{
    if (!Reserve(n))
        return false;
    m_length = n;
    return true;
}

bool CDMPBuffer::Append(std::uint32_t n)
{
    const std::uint64_t wanted = static_cast<std::uint64_t>(m_length) + n;
    if (wanted > m_maximum)
        return false;
    return SetLength(static_cast<std::uint32_t>(wanted));
}

bool CDMPBuffer::AppendBytes(const std::uint8_t *bytes, std::uint32_t length)
{
    const std::uint32_t at = m_length;
    if (!Append(length))
        return false;
    std::copy(bytes, bytes + length, m_storage.begin() + at);
    return true;
}
