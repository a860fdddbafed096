#include "acn/sdt/CPduWalker.h"

#include "acn/base/PduCodec.h"

CPduWalker::CPduWalker(const std::uint8_t *block, std::size_t size, std::size_t vectorSize,
                       std::size_t headerSize, std::uint32_t vectorLimit)
    : m_block(block), m_size(block ? size : 0), m_offset(0), m_vectorSize(vectorSize),
      m_headerSize(headerSize), m_vectorLimit(vectorLimit), m_malformed(false),
      m_haveVector(false), m_haveHeader(headerSize == 0), m_haveData(false)
{
}

CPduWalker::Step CPduWalker::Next(Fields &out)
{
    if (m_malformed)
        return Step::Malformed;
    if (m_offset >= m_size)
        return Step::End;

    const std::uint8_t *pdu = m_block + m_offset;
    const std::size_t remaining = m_size - m_offset;
    bool inheritVector, inheritHeader, inheritData;
    std::uint32_t length;
    const std::uint8_t *body =
        ReadPduFlagsLength(pdu, remaining, inheritVector, inheritHeader, inheritData, length);
    if (!body) {
        m_malformed = true;
        return Step::Malformed;
    }
    const std::size_t fieldSize = static_cast<std::size_t>(body - pdu);
    const bool ownHeader = !inheritHeader && m_headerSize > 0;
    const std::size_t needed =
        fieldSize + (inheritVector ? 0 : m_vectorSize) + (ownHeader ? m_headerSize : 0);
    if (length < needed) {
        m_malformed = true;
        return Step::Malformed;
    }

    if (!inheritVector) {
        std::uint32_t vector = 0;
        for (std::size_t i = 0; i < m_vectorSize; ++i)
            vector = vector << 8 | body[i];
        if (m_vectorLimit != 0 && vector >= m_vectorLimit) {
            m_malformed = true;
            return Step::Malformed;
        }
        m_current.vector = vector;
        m_haveVector = true;
        body += m_vectorSize;
    }
    if (ownHeader) {
        m_current.header = body;
        m_haveHeader = true;
        body += m_headerSize;
    }
    if (!inheritData) {
        m_current.data = body;
        m_current.dataSize = length - static_cast<std::size_t>(body - pdu);
        m_haveData = true;
    }
    m_offset += length;

    if (!m_haveVector || !m_haveHeader || !m_haveData)
        return Step::Skip;
    out = m_current;
    out.ownVector = !inheritVector;
    out.ownHeader = ownHeader;
    out.ownData = !inheritData;
    return Step::Pdu;
}
