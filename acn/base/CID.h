#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Component identifier: a UUID kept in wire order. Keys ordered maps and
// sets all over the stack, so its order is that of a memory comparison.
class CID
{
public:
    static constexpr std::size_t kSize = 16;
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" and its NUL.
    static constexpr std::size_t kTextSize = 37;

    CID();
    CID(const CID &other);
    explicit CID(std::string_view text);
    virtual ~CID();

    CID &operator=(const CID &other);

    void GetBytes(std::uint8_t *out) const;
    void SetBytes(const std::uint8_t *bytes);
    const std::uint8_t *Bytes() const { return m_bytes.data(); }

    bool operator==(const CID &other) const;
    bool operator!=(const CID &other) const;
    bool operator<(const CID &other) const;

    // Writes the 36-character upper-case form and returns 36, or returns 0
    // (writing an empty text when size allows) when size < kTextSize.
    std::size_t ToText(char *out, std::size_t size) const;
    std::string ToText() const;

    // Starts from zero and fills the bytes from the hex digits of text, in
    // order and high nibble first, skipping anything else and stopping at a
    // NUL, at the end of text or when all 16 bytes are complete. So braces,
    // hyphens, case and "0x" prefixes do not matter, and text that arrived
    // from the network cannot make it read past its length.
    void FromText(const char *text, std::size_t length);
    void FromText(std::string_view text) { FromText(text.data(), text.size()); }

private:
    std::array<std::uint8_t, kSize> m_bytes;
};
