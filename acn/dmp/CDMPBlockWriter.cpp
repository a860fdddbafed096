#include "acn/dmp/CDMPBlockWriter.h"

#include "acn/base/PduCodec.h"

#include <algorithm>

CDMPBlockWriter::CDMPBlockWriter(std::uint32_t capacity)
    : m_block(capacity)
{
    m_lastData.reserve(capacity);
    Reset();
}

CDMPBlockWriter::~CDMPBlockWriter() = default;

void CDMPBlockWriter::Reset()
{
    m_length = 0;
    m_lastVector = -1;
    m_lastHeader = -1;
    m_lastData.clear();
}

bool CDMPBlockWriter::SameData(const std::uint8_t *data, std::uint32_t length) const
{
    return !IsEmpty() && m_lastData.size() == length
           && (length == 0 || std::equal(data, data + length, m_lastData.begin()));
}

std::uint32_t CDMPBlockWriter::PduSize(std::uint8_t vector, std::uint8_t header,
                                       const std::uint8_t *data, std::uint32_t length) const
{
    std::uint32_t size = 0;
    if (IsEmpty() || m_lastVector != vector)
        ++size;
    if (IsEmpty() || m_lastHeader != header)
        ++size;
    if (!SameData(data, length))
        size += length;
    // The long length form only for PDUs a 12-bit length cannot hold.
    return size + (size + 2 > kPduMaxShortLength ? 3 : 2);
}

bool CDMPBlockWriter::Append(std::uint8_t vector, std::uint8_t header, const std::uint8_t *data,
                             std::uint32_t length)
{
    const std::uint32_t size = PduSize(vector, header, data, length);
    if (size > Capacity() - m_length)
        return false;
    const bool writeVector = IsEmpty() || m_lastVector != vector;
    const bool writeHeader = IsEmpty() || m_lastHeader != header;
    const bool writeData = !SameData(data, length);

    std::uint8_t *start = m_block.data() + m_length;
    *start = 0;
    SetPduFlags(start, !writeVector, !writeHeader, !writeData);
    std::uint8_t *position = WritePduLength(start, size);
    if (writeVector)
        *position++ = vector;
    if (writeHeader)
        *position++ = header;
    if (writeData) {
        position = std::copy(data, data + length, position);
        m_lastData.assign(data, data + length);
    }
    m_length += size;
    m_lastVector = vector;
    m_lastHeader = header;
    return true;
}
