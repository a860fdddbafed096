#include "acn/sdt/WireCursor.h"

#include "acn/base/CID.h"
#include "acn/base/PduCodec.h"

#include <cstring>

CWireReader::CWireReader(const std::uint8_t *data, std::size_t size)
    : m_position(data), m_remaining(size), m_ok(data != nullptr || size == 0)
{
}

bool CWireReader::Fail()
{
    m_ok = false;
    return false;
}

template <typename T, typename Reader>
bool CWireReader::Read(T &value, Reader read)
{
    if (!m_ok)
        return false;
    const std::uint8_t *next = read(m_position, m_remaining, value);
    if (!next)
        return Fail();
    m_remaining -= static_cast<std::size_t>(next - m_position);
    m_position = next;
    return true;
}

bool CWireReader::U8(std::uint8_t &value)
{
    return Read(value, ReadU8);
}

bool CWireReader::U16(std::uint16_t &value)
{
    return Read(value, ReadU16BE);
}

bool CWireReader::U32(std::uint32_t &value)
{
    return Read(value, ReadU32BE);
}

bool CWireReader::Cid(CID &value)
{
    const std::uint8_t *bytes;
    if (!Bytes(bytes, CID::kSize))
        return false;
    value.SetBytes(bytes);
    return true;
}

bool CWireReader::Bytes(const std::uint8_t *&bytes, std::size_t size)
{
    if (!m_ok || size > m_remaining)
        return Fail();
    bytes = m_position;
    m_position += size;
    m_remaining -= size;
    return true;
}

bool CWireReader::Skip(std::size_t size)
{
    const std::uint8_t *unused;
    return Bytes(unused, size);
}

CWireWriter::CWireWriter(std::uint8_t *buffer, std::size_t capacity)
    : m_buffer(buffer), m_capacity(buffer ? capacity : 0), m_size(0), m_ok(true)
{
}

std::uint8_t *CWireWriter::Reserve(std::size_t size)
{
    if (!m_ok || size > m_capacity - m_size) {
        m_ok = false;
        return nullptr;
    }
    std::uint8_t *at = m_buffer + m_size;
    m_size += size;
    return at;
}

bool CWireWriter::Put(std::uint32_t value, int width)
{
    std::uint8_t *at = Reserve(static_cast<std::size_t>(width));
    return at && WriteBigEndian(at, value, width);
}

bool CWireWriter::U8(std::uint32_t value)
{
    return Put(value, 1);
}

bool CWireWriter::U16(std::uint32_t value)
{
    return Put(value, 2);
}

bool CWireWriter::U32(std::uint32_t value)
{
    return Put(value, 4);
}

bool CWireWriter::Cid(const CID &value)
{
    return Bytes(value.Bytes(), CID::kSize);
}

bool CWireWriter::Bytes(const std::uint8_t *bytes, std::size_t size)
{
    std::uint8_t *at = Reserve(size);
    if (!at)
        return false;
    if (size > 0)
        std::memcpy(at, bytes, size);
    return true;
}

std::size_t CWireWriter::BeginPdu()
{
    const std::size_t start = m_size;
    std::uint8_t *at = Reserve(2);
    if (at)
        at[0] = at[1] = 0;
    return start;
}

bool CWireWriter::EndPdu(std::size_t start, bool vector, bool header, bool data)
{
    if (!m_ok || start + 2 > m_size || m_size - start > kPduMaxShortLength) {
        m_ok = false;
        return false;
    }
    std::uint8_t *first = m_buffer + start;
    first[0] = 0;
    SetPduFlags(first, !vector, !header, !data);
    WritePduLength(first, static_cast<std::uint32_t>(m_size - start));
    return true;
}
