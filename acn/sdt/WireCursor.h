#pragma once

#include <cstddef>
#include <cstdint>

class CID;

// Bounded cursors over a datagram being read or built. Both fail sticky:
// after the first field that does not fit, every later call fails too and
// nothing more is read or written, so a parser can read a whole record and
// check Ok() once without ever touching a byte past the end.
//
// For records of several fields; a single field at a pointer reads through
// acn/base/PduCodec.h, and the Qt side's frames through
// common/wire/BigEndianReader.h.

class CWireReader
{
public:
    CWireReader(const std::uint8_t *data, std::size_t size);

    bool U8(std::uint8_t &value);
    bool U16(std::uint16_t &value);
    bool U32(std::uint32_t &value);
    bool Cid(CID &value);
    // Hands out the next size bytes in place.
    bool Bytes(const std::uint8_t *&bytes, std::size_t size);
    bool Skip(std::size_t size);

    bool Ok() const { return m_ok; }
    std::size_t Remaining() const { return m_ok ? m_remaining : 0; }
    const std::uint8_t *Position() const { return m_position; }

private:
    bool Fail();
    template <typename T, typename Reader>
    bool Read(T &value, Reader read);

    const std::uint8_t *m_position;
    std::size_t m_remaining;
    bool m_ok;
};

class CWireWriter
{
public:
    CWireWriter(std::uint8_t *buffer, std::size_t capacity);

    bool U8(std::uint32_t value);
    bool U16(std::uint32_t value);
    bool U32(std::uint32_t value);
    bool Cid(const CID &value);
    bool Bytes(const std::uint8_t *bytes, std::size_t size);

    // Opens a PDU: room for its 2-byte flags and length, filled in by
    // EndPdu once its content is complete. Returns the PDU's offset.
    std::size_t BeginPdu();
    // Sets V, H and D as told and the length from start to the current end.
    // Fails (sticky) when the PDU has outgrown the 12-bit length, which the
    // datagrams built here never need.
    bool EndPdu(std::size_t start, bool vector, bool header, bool data);

    bool Ok() const { return m_ok; }
    std::size_t Size() const { return m_size; }
    std::uint8_t *Data() const { return m_buffer; }

private:
    std::uint8_t *Reserve(std::size_t size);
    bool Put(std::uint32_t value, int width);

    std::uint8_t *m_buffer;
    std::size_t m_capacity;
    std::size_t m_size;
    bool m_ok;
};
