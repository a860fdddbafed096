// One input is what remote peers can make a started component live
// through: subscribe, unsubscribe, get and set requests from four
// subscribers on their own sessions, batch ends, and the connection
// manager's join results, failed reconnects and broken sockets on the two
// event sessions, with discovery news in between; then the component
// stops. Every subscribe must be answered exactly once (accepted on its
// event session or rejected on its request session, also when its
// subscriber withdrew it while it waited for the join), every get exactly
// once, and nothing may be held after the stop. The libraries are the component tests' fakes; the
// component's callbacks are called here, as its workers would.

#include "fuzz/FuzzCheck.h"

#include "acn/component/CAcnComponent.h"
#include "acn/component/testing/FakeComponentStack.h"
#include "acn/component/testing/RecordingComponentNotify.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const CID kOwnCID("11111111-2222-3333-4444-555555555555");
const DCID kOwnDCID("99999999-8888-7777-6666-555555555555");
constexpr std::int32_t kInterface = 2;
constexpr std::uint32_t kSubscribers = 4;
constexpr std::uint32_t kFirstSubscribe = 0x1000;
constexpr std::uint32_t kFirstGet = 0x100000;

CID SubscriberCID(std::uint32_t subscriber)
{
    char text[40];
    std::snprintf(text, sizeof text, "0A0B0C0D-0000-0000-0000-%012x", subscriber);
    return CID(text);
}

// The application's answers follow from the address, so each kind of
// answer comes up: refused subscribes, both event sessions, refused gets,
// values too large to send, refused sets.
class AddressedNotify : public RecordingComponentNotify
{
public:
    using RecordingComponentNotify::RecordingComponentNotify;

    std::uint8_t Subscribe(const CID &, std::uint32_t address) override
    {
        return address % 5 == 0 ? 10 : 0;
    }
    bool SelectEventSession(std::uint32_t address) override { return (address & 1) != 0; }
    std::uint32_t GetPropertyInfo(const CID &, std::uint32_t, std::uint32_t &dataType) override
    {
        dataType = DMPfixBinOb;
        return 4;
    }
    std::uint8_t GetProperty(const CID &, std::uint32_t address, DMPValueInfo &info,
                             std::uint8_t *buffer, std::uint32_t capacity) override
    {
        if (address % 4 == 1)
            return 3;
        info.dataType = DMPfixBinOb;
        info.oneForAll = 1;
        info.size = address % 4 == 2 ? 0xFFFFFFFFu : 4;
        for (std::uint32_t i = 0; i < 4 && i < capacity; ++i)
            buffer[i] = static_cast<std::uint8_t>(address >> (8 * i));
        return 0;
    }
    std::uint8_t SetProperty(const CID &, std::uint32_t address, std::uint32_t,
                             const std::uint8_t *) override
    {
        return address % 3 == 0 ? 4 : 0;
    }
};

class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    std::uint8_t Next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

struct Request
{
    std::uint32_t subscriber;
    CSDTSessionID session;
};

// Answers per address in the journal entries: the address is the fourth
// field of accepts, rejects, get replies and get failures alike.
void CountAnswers(const std::vector<std::string> &entries, std::map<std::uint32_t, int> &subscribes,
                  std::map<std::uint32_t, int> &gets)
{
    for (const std::string &entry : entries) {
        const bool subscribe = entry.rfind("dmp.AcceptSubscription ", 0) == 0 ||
                               entry.rfind("dmp.RejectSubscription ", 0) == 0;
        const bool get = entry.rfind("dmp.GetPropertyReply ", 0) == 0 ||
                         entry.rfind("dmp.GetPropertyFail ", 0) == 0;
        if (!subscribe && !get)
            continue;
        std::istringstream fields(entry);
        std::string name, session, handle, address;
        fields >> name >> session >> handle >> address;
        ++(subscribe ? subscribes
                     : gets)[static_cast<std::uint32_t>(std::stoul(address, nullptr, 16))];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FakeComponentStack stack;
    for (std::uint32_t s = 1; s <= kSubscribers; ++s)
        stack.discovery.Add(s, SubscriberCID(s));
    AddressedNotify notify{stack.journal};
    CAcnComponent component{nullptr};
    component.SetNotify(&notify);
    const std::int32_t interfaces[] = {kInterface};
    FUZZ_CHECK(component.Start(kOwnCID, kOwnDCID, "f", "u", &stack.facade, interfaces, 1, 0));
    const std::uint32_t own = component.GetComponentHandle();

    std::vector<Request> subscribes;
    std::uint32_t getCount = 0;
    std::map<std::uint32_t, int> subscribeAnswers;
    std::map<std::uint32_t, int> getAnswers;
    Input in(data, size);
    for (int step = 0; step < 400 && !in.Empty(); ++step) {
        const std::uint8_t op = in.Next();
        const std::uint32_t subscriber = 1 + in.Next() % kSubscribers;
        const CSDTSessionID request(subscriber, kInterface, 1,
                                    static_cast<std::uint16_t>(100 + in.Next() % 3));
        CSDTSessionID a;
        CSDTSessionID b;
        component.GetEventSessions(a, b);
        const CSDTSessionID &eventSession = (op & 0x80) ? a : b;
        switch (op % 12) {
        case 0:
        case 1:
            subscribes.push_back({subscriber, request});
            component.SubscribeRequest(
                request, own,
                DMPAddress(kFirstSubscribe + static_cast<std::uint32_t>(subscribes.size() - 1)));
            break;
        case 2: {
            if (subscribes.empty())
                break;
            const std::size_t index = in.Next() % subscribes.size();
            component.UnsubscribeRequest(
                subscribes[index].session, own,
                DMPAddress(kFirstSubscribe + static_cast<std::uint32_t>(index)));
            break;
        }
        case 3:
            component.GetPropRequest(request, own, DMPAddress(kFirstGet + getCount++),
                                     (op & 0x40) != 0);
            break;
        case 4: {
            const std::uint8_t value[4] = {op, 1, 2, 3};
            component.SetPropRequest(request, own, DMPAddress(in.Next()), sizeof value, value,
                                     true);
            break;
        }
        case 5:
            component.EndOfBatch(request, own);
            break;
        case 6:
            // SDT counts the member first; DMP is told of it, and the join
            // reported, only later (bit 0x40), so requests fall in between.
            stack.sdt.SetMember(subscriber, eventSession, true);
            if (op & 0x40) {
                stack.dmp.AddMember(eventSession, subscriber);
                component.ConnectSucceed(subscriber, eventSession);
            }
            break;
        case 7:
            stack.sdt.SetMember(subscriber, eventSession, false);
            stack.dmp.RemoveMember(eventSession, subscriber);
            component.ConnectCycleFailed(subscriber, eventSession, 1, nullptr);
            break;
        case 8:
            stack.sdt.SetMember(subscriber, eventSession, false);
            stack.dmp.RemoveMember(eventSession, subscriber);
            component.ReconnectFailed(subscriber, eventSession, 1, nullptr);
            break;
        case 9:
            for (std::uint32_t s = 1; s <= kSubscribers; ++s) {
                stack.sdt.SetMember(s, eventSession, false);
                stack.dmp.RemoveMember(eventSession, s);
            }
            component.SocketFailed(eventSession);
            break;
        case 10: {
            const CID cid = SubscriberCID(subscriber);
            const CIPAddr address;
            if (op & 0x40)
                component.Discovered(0, 1, subscriber, &cid, &address, nullptr);
            else
                component.Inactive(0, 1, subscriber, &cid, &address, nullptr, true);
            break;
        }
        case 11: {
            const std::uint8_t value[4] = {op, 4, 5, 6};
            component.SendEvent(DMPAddress(kFirstSubscribe + in.Next() % 64), sizeof value, value,
                                DMPfixBinOb, (op & 0x40) != 0, (op & 0x20) != 0);
            component.GetSubscriptionCount(SubscriberCID(subscriber));
            break;
        }
        }
    }
    component.Stop();

    CountAnswers(stack.journal.Take(), subscribeAnswers, getAnswers);
    for (std::size_t i = 0; i < subscribes.size(); ++i) {
        const int answers = subscribeAnswers[kFirstSubscribe + static_cast<std::uint32_t>(i)];
        if (answers != 1)
            std::fprintf(stderr, "subscribe %zu answered %d times\n", i, answers);
        FUZZ_CHECK(answers == 1);
    }
    for (std::uint32_t i = 0; i < getCount; ++i) {
        if (getAnswers[kFirstGet + i] != 1)
            std::fprintf(stderr, "get %u answered %d times\n", i, getAnswers[kFirstGet + i]);
        FUZZ_CHECK(getAnswers[kFirstGet + i] == 1);
    }
    for (std::uint32_t s = 1; s <= kSubscribers; ++s)
        FUZZ_CHECK(component.GetSubscriptionCount(SubscriberCID(s)) == 0);
    CSDTSessionID a;
    CSDTSessionID b;
    component.GetEventSessions(a, b);
    FUZZ_CHECK(!a.IsValid() && !b.IsValid());
    return 0;
}
