#pragma once

#include <cstdint>
#include <vector>

// Lays PDUs into one outgoing DMP PDU block, leaving out the vector, the
// header and the data wherever they repeat the previous PDU's, so replies to
// many addresses leave in few bytes. The storage is taken once at the
// block's full size and reused after every Reset.
class CDMPBlockWriter
{
public:
    explicit CDMPBlockWriter(std::uint32_t capacity);
    virtual ~CDMPBlockWriter();

    // An empty block: nothing to inherit from.
    void Reset();

    // The bytes the PDU would take if appended now.
    std::uint32_t PduSize(std::uint8_t vector, std::uint8_t header, const std::uint8_t *data,
                          std::uint32_t length) const;
    // Appends the PDU; false, with the block unchanged, when it does not fit.
    bool Append(std::uint8_t vector, std::uint8_t header, const std::uint8_t *data,
                std::uint32_t length);

    bool IsEmpty() const { return m_length == 0; }
    const std::uint8_t *Data() const { return m_block.data(); }
    std::uint32_t Length() const { return m_length; }
    std::uint32_t Capacity() const { return static_cast<std::uint32_t>(m_block.size()); }

private:
    bool SameData(const std::uint8_t *data, std::uint32_t length) const;

    std::vector<std::uint8_t> m_block;
    std::uint32_t m_length;
    int m_lastVector;
    int m_lastHeader;
    std::vector<std::uint8_t> m_lastData;
};
