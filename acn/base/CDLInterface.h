#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The log sink that every library and component of the stack is handed at
// start-up. A line is built only when the sink is enabled and the line's
// level and masks pass the filter, so a refused line costs a few compares
// and no formatting; the sink writes accepted lines on a thread of its own.
//
// Levels: 1 failures, 2 notable events, 3 session and request details, 4
// back-off trace, 5 start and stop notices. Categories: 4 stack libraries,
// 16 components, 1 back-off trace. Types: 1 error, 2 warning, 4 information.
class CDLInterface
{
public:
    // Text from the network goes in through "%s", never as the format.
    virtual void Log(std::uint32_t context, std::int32_t level, std::uint32_t category, std::uint32_t type,
                     const char *format, ...) __attribute__((format(printf, 6, 7))) = 0;

    // Plain stores: a line filtered while they change may see old or new
    // values, which is all the stack asks of them.
    virtual void SetEnabled(bool enabled);
    virtual bool IsEnabled();
    virtual void SetFilter(std::int32_t maxLevel, std::uint32_t categoryMask, std::uint32_t typeMask);
    virtual void GetFilter(std::int32_t &maxLevel, std::uint32_t &categoryMask, std::uint32_t &typeMask);

    virtual ~CDLInterface();

    // Counted start and stop of the writing thread; the Stop that balances
    // the first Start ends it.
    virtual void Stop() = 0;
    // Writes one finished line; called on the sink's own thread only, one
    // line at a time, in the order the lines were logged.
    virtual void Output(std::uint32_t context, std::int32_t level, std::uint32_t category, std::uint32_t type,
                        const char *text) = 0;
    virtual bool Start(std::int32_t priority, std::int32_t lockTimeoutMs) = 0;

    // Log's filter, for callers that would rather skip building costly
    // arguments: enabled, level <= maximum (signed) and both masks overlap.
    bool IsLogEnabled(std::int32_t level, std::uint32_t category, std::uint32_t type) const;

protected:
    // Disabled, with a zero filter: a new sink passes nothing.
    CDLInterface();

private:
    std::atomic<bool> m_enabled{false};
    std::atomic<std::int32_t> m_maxLevel{0};
    std::atomic<std::uint32_t> m_categoryMask{0};
    std::atomic<std::uint32_t> m_typeMask{0};
};

// The category bit of the stack libraries' own lines.
constexpr std::uint32_t kLogCategoryStack = 4;
// The longest line LogLine builds; a longer one is cut to fit (the server's
// sink keeps fewer characters still).
constexpr std::size_t kLogLineLimit = 1023;

// Formats a line and hands it to log as plain text, so the sink never sees
// the caller's format again. Does nothing without a sink or when the filter
// refuses the line, before any formatting.
void LogLine(CDLInterface *log, std::uint32_t context, std::int32_t level, std::uint32_t category,
             std::uint32_t type, const char *format, ...) __attribute__((format(printf, 6, 7)));
void LogLineV(CDLInterface *log, std::uint32_t context, std::int32_t level, std::uint32_t category,
              std::uint32_t type, const char *format, va_list args) __attribute__((format(printf, 6, 0)));
