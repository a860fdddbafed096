#pragma once

#include "acn/sdt/CACNConnect.h"
#include "platform/RecursiveSection.h"

// The engine with a lock and nothing else: events are handled on the
// calling thread, so a test or the fuzz target drives the handlers itself.
class TestACNConnect : public CACNConnect
{
public:
    ~TestACNConnect() override { Shutdown(); }
    void Lock() override { m_section.lock(); }
    void Unlock() override { m_section.unlock(); }

private:
    platform::RecursiveSection m_section;
};
