#include "acn/discovery/testing/FakeSupplementalChannel.h"

void FakeSupplementalChannel::SetLog(CDLInterface *, std::uint32_t) {}

int FakeSupplementalChannel::Start(const char *interfaces, SupplementalListCallback callback, void *cookie)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_starts;
    m_interfaces = interfaces ? interfaces : "";
    if (m_refuse || !callback || !cookie || m_callback)
        return -1;
    m_callback = callback;
    m_cookie = cookie;
    return 0;
}

int FakeSupplementalChannel::Send(const char *attributes)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_callback || !attributes)
        return -1;
    m_sent.emplace_back(attributes);
    return 0;
}

int FakeSupplementalChannel::Stop()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_stops;
    m_callback = nullptr;
    m_cookie = nullptr;
    return 0;
}

void FakeSupplementalChannel::RefuseStart(bool refuse)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_refuse = refuse;
}

bool FakeSupplementalChannel::IsRunning() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_callback != nullptr;
}

int FakeSupplementalChannel::StartCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_starts;
}

int FakeSupplementalChannel::StopCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stops;
}

std::string FakeSupplementalChannel::LastInterfaces() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_interfaces;
}

std::vector<std::string> FakeSupplementalChannel::Sent() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sent;
}

std::vector<std::string> FakeSupplementalChannel::TakeSent()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> out;
    out.swap(m_sent);
    return out;
}

bool FakeSupplementalChannel::Inject(const std::string &attributes)
{
    SupplementalListCallback callback;
    void *cookie;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        callback = m_callback;
        cookie = m_cookie;
    }
    if (!callback)
        return false;
    callback(0, attributes.c_str(), 0, cookie);
    return true;
}
