#include "bridge/CommandText.h"

#include <algorithm>
#include <charconv>
#include <cstring>

bool CommandText::Append(std::string_view text)
{
    if (m_overflow || m_length + text.size() > kSize - 1) {
        m_overflow = true;
        return false;
    }
    std::memcpy(m_text + m_length, text.data(), text.size());
    m_length += text.size();
    m_text[m_length] = '\0';
    return true;
}

bool CommandText::AppendUnsigned(std::uint64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return Append(std::string_view(digits, std::size_t(result.ptr - digits)));
}

bool CommandText::AppendSigned(std::int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return Append(std::string_view(digits, std::size_t(result.ptr - digits)));
}

void CommandText::DropLast(std::size_t count)
{
    m_length -= std::min(count, m_length);
    m_text[m_length] = '\0';
}

void CommandText::Clear()
{
    m_length = 0;
    m_text[0] = '\0';
    m_overflow = false;
}
