#include "AcnNodeDriver.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

bool AcnNodeDriver::start(const std::string &nodePath, const std::string &ns)
{
    std::vector<std::string> argv;
    if (!ns.empty())
        argv = {"ip", "netns", "exec", ns};
    argv.push_back(nodePath);
    return m_child.start(argv);
}

bool AcnNodeDriver::readOne(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::string line;
    if (left.count() <= 0 || !m_child.readLine(line, left))
        return false;
    m_all.push_back(line);
    if (line.rfind("! ", 0) == 0)
        m_observations.push_back(line.substr(2));
    else if (line.rfind("= ", 0) == 0)
        m_replies.push_back(line.substr(2));
    return true;
}

std::string AcnNodeDriver::command(const std::string &line, std::chrono::milliseconds timeout)
{
    const std::size_t before = m_replies.size();
    if (!m_child.writeLine(line))
        return "gone";
    const auto deadline = Clock::now() + timeout;
    while (m_replies.size() == before) {
        if (!readOne(deadline))
            return m_child.atEnd() ? "gone" : "timeout";
    }
    return m_replies[before];
}

std::size_t AcnNodeDriver::waitForPrefix(const std::string &prefix,
                                         std::chrono::milliseconds timeout, std::size_t from)
{
    const auto deadline = Clock::now() + timeout;
    for (std::size_t i = from;;) {
        for (; i < m_observations.size(); ++i) {
            if (m_observations[i].rfind(prefix, 0) == 0)
                return i;
        }
        if (!readOne(deadline))
            return npos;
    }
}

std::size_t AcnNodeDriver::waitFor(const std::string &line, std::chrono::milliseconds timeout,
                                   std::size_t from)
{
    const auto deadline = Clock::now() + timeout;
    for (std::size_t i = from;;) {
        for (; i < m_observations.size(); ++i) {
            if (m_observations[i] == line)
                return i;
        }
        if (!readOne(deadline))
            return npos;
    }
}

void AcnNodeDriver::collectFor(std::chrono::milliseconds time)
{
    const auto deadline = Clock::now() + time;
    while (Clock::now() < deadline) {
        if (!readOne(deadline) && m_child.atEnd())
            return;
    }
}

bool AcnNodeDriver::quit(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    m_child.writeLine("quit");
    m_child.closeInput();
    // Read to the end, so a node blocked on a full pipe can finish.
    while (readOne(deadline)) {
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!m_child.wait(std::max(left, std::chrono::milliseconds(0))))
        return false;
    return m_child.exitedCleanly();
}

std::string AcnNodeDriver::tail(std::size_t lines) const
{
    std::string text;
    const std::size_t first = m_all.size() > lines ? m_all.size() - lines : 0;
    for (std::size_t i = first; i < m_all.size(); ++i)
        text += "  " + m_all[i] + "\n";
    return text + "  (" + m_child.howItEnded() + ")";
}
