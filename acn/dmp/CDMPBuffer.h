#pragma once

#include <cstdint>
#include <vector>

// A byte buffer that grows up to a fixed maximum (the largest block SDT
// takes), and never past it: what would need more is refused instead.
class CDMPBuffer
{
public:
    // An initial capacity of 0 means 50; one above the maximum leaves the
    // buffer without storage. With reserve set, HeaderReserve() is the room
    // a PDU's flags, length, vector and header take in a block.
    CDMPBuffer(std::uint32_t maximum, std::uint32_t initialCapacity, bool reserve);
    virtual ~CDMPBuffer();

    // True when the capacity is at least n; grows c -> 2c + 2 up to the
    // maximum; false when n is above the maximum.
    bool Reserve(std::uint32_t n);
    bool SetLength(std::uint32_t n);
    bool Append(std::uint32_t n);
    // Reserve, then copy length bytes behind what the buffer holds.
    bool AppendBytes(const std::uint8_t *bytes, std::uint32_t length);

    std::uint8_t *Data() { return m_storage.data(); }
    const std::uint8_t *Data() const { return m_storage.data(); }
    std::uint32_t Length() const { return m_length; }
    std::uint32_t Capacity() const { return static_cast<std::uint32_t>(m_storage.size()); }
    std::uint32_t Maximum() const { return m_maximum; }
    std::uint32_t HeaderReserve() const { return m_headerReserve; }

private:
    std::uint32_t m_maximum;
    std::uint32_t m_headerReserve;
    std::uint32_t m_length;
    std::vector<std::uint8_t> m_storage;
};
