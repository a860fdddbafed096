#pragma once

#include "acn/base/CDLInterface.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace stacktest {

// The stack's log sink for tests: it keeps every line on the logging thread
// itself, filter or not, so a test reads exactly what a call logged as soon
// as it returns. (CDLInterfaceTest tests the worker-fed sink itself.)
class RecordingLog : public CDLInterface
{
public:
    struct Line
    {
        std::uint32_t context;
        std::int32_t level;
        std::uint32_t category;
        std::uint32_t type;
        std::string text;
        // The thread that handed the line to the sink's writer: the caller's
        // here, a worker's in a worker-fed sink. Not part of ==, so a test
        // can spell a line without knowing which thread wrote it.
        std::thread::id thread{};

        bool operator==(const Line &other) const
        {
            return context == other.context && level == other.level && category == other.category &&
                   type == other.type && text == other.text;
        }
    };

    void Log(std::uint32_t context, std::int32_t level, std::uint32_t category, std::uint32_t type,
             const char *format, ...) override __attribute__((format(printf, 6, 7)))
    {
        // As long as the line is: a test sees what the caller handed over,
        // not what a buffer of the double's own kept of it.
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        va_end(again);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back({context, level, category, type, text, std::this_thread::get_id()});
    }
    // Opens the sink's filter to every line, for the libraries that ask it
    // before they format.
    void PassAll()
    {
        SetEnabled(true);
        SetFilter(std::numeric_limits<std::int32_t>::max(), ~0u, ~0u);
    }

    void Stop() override {}
    void Output(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, const char *) override {}
    bool Start(std::int32_t, std::int32_t) override { return true; }

    std::vector<Line> Take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<Line> out;
        out.swap(m_lines);
        return out;
    }
    // What was kept so far, without taking it.
    std::vector<Line> Lines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

inline std::ostream &operator<<(std::ostream &out, const RecordingLog::Line &line)
{
    return out << "{context " << line.context << ", level " << line.level << ", category "
               << line.category << ", type " << line.type << ", \"" << line.text << "\"}";
}

} // namespace stacktest
