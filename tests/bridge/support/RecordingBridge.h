#pragma once

#include "bridge/IVeskBridge.h"
#include "bridge/PendingRequest.h"

#include <QByteArray>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace bridgetest {

// Stands in for the bridge component: records every call, from any thread.
class RecordingBridge : public IVeskBridge
{
public:
    struct Frame
    {
        VeskHeader header;
        QByteArray datagram;
        QThread *thread;
    };
    struct Ascii
    {
        std::uint32_t veskId;
        std::string text;
    };
    struct FrequencyCheck
    {
        std::uint32_t veskId;
        std::uint32_t frequencyKHz;
    };

    void ReceivePacket_interactor(const VeskHeader &header, const QByteArray &datagram) override;
    void SendAsciiCommand(std::uint32_t veskId, std::string_view text) override;
    bool CheckPrimaryFrequencyLimits(std::uint32_t veskId, std::uint32_t frequencyKHz) override;
    void GenerateEvent(const PendingRequest &request) override;

    // Runs on the link's thread after each frame is recorded; set before
    // the first frame arrives.
    void setOnFrame(std::function<void()> onFrame) { m_onFrame = std::move(onFrame); }

    // What CheckPrimaryFrequencyLimits answers (true unless set).
    void setFrequencyAnswer(bool accepted) { m_frequencyAnswer = accepted; }

    std::vector<Frame> frames() const;
    size_t frameCount() const;
    // True once a received frame equals bytes.
    bool received(const QByteArray &bytes) const;
    std::vector<Ascii> asciiSent() const;
    std::vector<FrequencyCheck> frequencyChecks() const;
    std::vector<PendingRequest> events() const;

    // Counts the frames that arrive from now on; see framesAfterClose().
    void markClosed() { m_closed = true; }
    int framesAfterClose() const { return m_afterClose; }

private:
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::vector<Ascii> m_ascii;
    std::vector<FrequencyCheck> m_frequencyChecks;
    std::vector<PendingRequest> m_events;
    std::function<void()> m_onFrame;
    std::atomic<bool> m_frequencyAnswer{true};
    std::atomic<bool> m_closed{false};
    std::atomic<int> m_afterClose{0};
};

} // namespace bridgetest
