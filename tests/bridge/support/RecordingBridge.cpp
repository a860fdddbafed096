#include "bridge/support/RecordingBridge.h"

namespace bridgetest {

void RecordingBridge::ReceivePacket_interactor(const VeskHeader &header, const QByteArray &datagram)
{
    if (m_closed)
        ++m_afterClose;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back({header, datagram, QThread::currentThread()});
    }
    if (m_onFrame)
        m_onFrame();
}

void RecordingBridge::SendAsciiCommand(std::uint32_t veskId, std::string_view text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ascii.push_back({veskId, std::string(text)});
}

bool RecordingBridge::CheckPrimaryFrequencyLimits(std::uint32_t veskId, std::uint32_t frequencyKHz)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frequencyChecks.push_back({veskId, frequencyKHz});
    return m_frequencyAnswer;
}

void RecordingBridge::GenerateEvent(const PendingRequest &request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(request);
}

std::vector<RecordingBridge::Frame> RecordingBridge::frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

size_t RecordingBridge::frameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

bool RecordingBridge::received(const QByteArray &bytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Frame &frame : m_frames) {
        if (frame.datagram == bytes)
            return true;
    }
    return false;
}

std::vector<RecordingBridge::Ascii> RecordingBridge::asciiSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ascii;
}

std::vector<RecordingBridge::FrequencyCheck> RecordingBridge::frequencyChecks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frequencyChecks;
}

std::vector<PendingRequest> RecordingBridge::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

} // namespace bridgetest
