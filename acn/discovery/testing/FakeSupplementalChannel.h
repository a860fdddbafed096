#pragma once

#include "acn/discovery/ISupplementalChannel.h"

#include <mutex>
#include <string>
#include <vector>

// A supplemental channel for tests: records starts, stops and sent lists,
// refuses a start when told to, and injects received lists into the
// callback as the receive thread would.
class FakeSupplementalChannel : public ISupplementalChannel
{
public:
    void SetLog(CDLInterface *log, std::uint32_t logContext) override;
    int Start(const char *interfaces, SupplementalListCallback callback, void *cookie) override;
    int Send(const char *attributes) override;
    int Stop() override;

    // --- the test's side ----------------------------------------------------
    void RefuseStart(bool refuse);
    bool IsRunning() const;
    int StartCount() const;
    int StopCount() const;
    std::string LastInterfaces() const;
    std::vector<std::string> Sent() const;
    std::vector<std::string> TakeSent();
    // As a received datagram's list; false when the channel is not running.
    bool Inject(const std::string &attributes);

private:
    mutable std::mutex m_mutex;
    bool m_refuse = false;
    SupplementalListCallback m_callback = nullptr;
    void *m_cookie = nullptr;
    int m_starts = 0;
    int m_stops = 0;
    std::string m_interfaces;
    std::vector<std::string> m_sent;
};
