#pragma once

#include "acn/base/CDefaultCDL.h"

#include "acn_base/Gate.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A log sink that keeps what it is asked to write. Like the server's sink,
// it ends its worker in its destructor, while Output still exists.
class CapturingSink : public CDefaultCDL
{
public:
    struct Line
    {
        std::uint32_t context;
        std::int32_t level;
        std::uint32_t category;
        std::uint32_t type;
        std::string text;
        std::thread::id thread;
    };

    ~CapturingSink() override { ShutdownWorker(); }

    void Output(std::uint32_t context, std::int32_t level, std::uint32_t category, std::uint32_t type,
                const char *text) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.push_back({context, level, category, type, text, std::this_thread::get_id()});
        }
        if (holdAt && std::string(text) == holdAt)
            hold.pass();
    }

    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Line &line : lines())
            out.push_back(line.text);
        return out;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines.size();
    }

    // Output of the line with this text waits at the gate (set before the
    // line is logged).
    const char *holdAt = nullptr;
    Gate hold;

    using CObjectSync::IsStopped;
    using Win_CDLInterface::GetRecordPool;
    using Win_CDLInterface::GetStartCount;

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};
