#include "acn/base/CDLInterface.h"

#include <cstdio>

CDLInterface::CDLInterface() = default;

CDLInterface::~CDLInterface() = default;

void CDLInterface::SetEnabled(bool enabled)
{
    m_enabled.store(enabled, std::memory_order_relaxed);
}

bool CDLInterface::IsEnabled()
{
    return m_enabled.load(std::memory_order_relaxed);
}

void CDLInterface::SetFilter(std::int32_t maxLevel, std::uint32_t categoryMask, std::uint32_t typeMask)
{
    m_maxLevel.store(maxLevel, std::memory_order_relaxed);
    m_categoryMask.store(categoryMask, std::memory_order_relaxed);
    m_typeMask.store(typeMask, std::memory_order_relaxed);
}

void CDLInterface::GetFilter(std::int32_t &maxLevel, std::uint32_t &categoryMask, std::uint32_t &typeMask)
{
    maxLevel = m_maxLevel.load(std::memory_order_relaxed);
    categoryMask = m_categoryMask.load(std::memory_order_relaxed);
    typeMask = m_typeMask.load(std::memory_order_relaxed);
}

bool CDLInterface::IsLogEnabled(std::int32_t level, std::uint32_t category, std::uint32_t type) const
{
    return m_enabled.load(std::memory_order_relaxed) && level <= m_maxLevel.load(std::memory_order_relaxed)
           && (category & m_categoryMask.load(std::memory_order_relaxed)) != 0
           && (type & m_typeMask.load(std::memory_order_relaxed)) != 0;
}

void LogLine(CDLInterface *log, std::uint32_t context, std::int32_t level, std::uint32_t category,
             std::uint32_t type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LogLineV(log, context, level, category, type, format, args);
    va_end(args);
}

void LogLineV(CDLInterface *log, std::uint32_t context, std::int32_t level, std::uint32_t category,
              std::uint32_t type, const char *format, va_list args)
{
    if (!log || !log->IsLogEnabled(level, category, type))
        return;
    char text[kLogLineLimit + 1];
    std::vsnprintf(text, sizeof text, format, args);
    log->Log(context, level, category, type, "%s", text);
}
