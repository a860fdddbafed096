#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A receiver command built piece by piece in a fixed buffer. A piece that
// does not fit is left out and marks the text overflowed, and so is every
// piece after it: the builder checks once, at the end, instead of after
// every piece.
class CommandText
{
public:
    // A text holds at most kSize - 1 characters.
    static constexpr std::size_t kSize = 600;

    // False, and nothing appended, when the text would not fit.
    bool Append(std::string_view text);
    bool AppendUnsigned(std::uint64_t value);
    bool AppendSigned(std::int64_t value);
    // Takes back the last count characters (at most what the text holds).
    void DropLast(std::size_t count);
    void Clear();

    bool Overflowed() const { return m_overflow; }
    std::string_view Text() const { return std::string_view(m_text, m_length); }

private:
    char m_text[kSize];
    std::size_t m_length = 0;
    bool m_overflow = false;
};
