// One control-network stack in a process of its own, for the two-process
// component tests and the component benchmark: a CDefaultACN with local
// components in numbered slots, each with its own application facade,
// property registry, discovery listener and controller sink. Only the
// public interfaces an application uses are touched.
//
// Commands come on standard input, one a line, and each gets exactly one
// reply line, "= ok [value]" or "= fail [why]", before the next command is
// read. What the components report comes as lines starting with "! ",
// written as it happens on whichever worker reported it. Numbers are
// decimal or 0x-hex, values hex octets. End of input or "quit" takes
// everything down and exits 0.
//
// Properties every slot serves (and every controller sink sizes): X 0x20
// and Y 0x21, 4 octets, events on the first and second event session; B
// 0x40, 1000 octets, first session; a block 0x10000-0x100FF, 4 octets (the
// address, big-endian); R 0x30, 4 octets, gets refused with 3 and sets
// with 4. Other addresses have no handler.
//
// As a controller of components elsewhere (the bridge's end-to-end tests),
// "size" gives the octets of any remote address, "add" enters a component
// that is not announced, "components" lists what discovery holds, and
// "timed" makes every controller line end in the monotonic milliseconds it
// arrived at (events first also carry the address's increment and count),
// "batches" reports the end of each packet the component took in, "record"
// keeps events in memory and "recorded" counts them or writes them to a file.

#include "acn/base/CDLInterface.h"
#include "acn/base/CID.h"
#include "acn/base/DCID.h"
#include "acn/component/CAcnComponent.h"
#include "acn/component/CDefaultACN.h"
#include "acn/component/CDiscoveryRegistry.h"
#include "acn/component/CProtocolComponent.h"
#include "acn/component/IComponentDiscNotify.h"
#include "acn/component/IControllerNotify.h"
#include "acn/component/IPropertyNotify.h"
#include "acn/component/cPropHandlerRegistry.h"
#include "acn/dmp/DMPAddress.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/dmp/DMPTypes.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kX = 0x20;
constexpr std::uint32_t kY = 0x21;
constexpr std::uint32_t kRefusing = 0x30;
constexpr std::uint32_t kBig = 0x40;
constexpr std::uint32_t kBlock = 0x000100FF;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr int kSlots = 4;
// Most addresses one "size" command gives octets to: a whole RF-level band.
constexpr std::uint32_t kMaxSizedRun = 65536;

std::mutex g_outputMutex;

// Sizes the test gave for remote addresses, over the built-in ones.
std::mutex g_sizesMutex;
std::map<std::uint32_t, std::uint32_t> g_sizes;

// Controller lines end in their arrival time once "timed" was asked for.
std::atomic<bool> g_timed{false};
// "! batch <slot>" after each packet once "batches" was asked for.
std::atomic<bool> g_batches{false};

std::string Stamp()
{
    if (!g_timed)
        return "";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return " " + std::to_string(ms);
}

void Say(const std::string &line)
{
    std::lock_guard<std::mutex> guard(g_outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Hex(std::uint32_t size, const std::uint8_t *data)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint32_t i = 0; data && i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text.empty() ? "-" : text;
}

bool FromHex(const std::string &text, std::vector<std::uint8_t> &out)
{
    out.clear();
    if (text.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

std::string Addr(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", address);
    return text;
}

// Octets of a property's value; all ones when it is not one of ours.
std::uint32_t SizeOf(std::uint32_t address)
{
    {
        std::lock_guard<std::mutex> guard(g_sizesMutex);
        const auto given = g_sizes.find(address);
        if (given != g_sizes.end())
            return given->second;
    }
    if (address == kX || address == kY || address == kRefusing || (address >> 8) == (kBlock >> 8))
        return 4;
    if (address == kBig)
        return 1000;
    return kUnknownSize;
}

// Writes to standard error when VESK_NODE_LOG names a level (1-5).
class StderrLog : public CDLInterface
{
public:
    StderrLog()
    {
        if (const char *level = std::getenv("VESK_NODE_LOG")) {
            m_level = std::atoi(level);
            SetEnabled(true);
            SetFilter(m_level, 0xFFFFFFFFu, 0xFFFFFFFFu);
        }
    }
    void Log(std::uint32_t, std::int32_t level, std::uint32_t, std::uint32_t, const char *format,
             ...) override __attribute__((format(printf, 6, 7)))
    {
        // Components narrow the filter as they start; the environment wins.
        if (level > m_level)
            return;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        std::fprintf(stderr, "[node %d %lld.%03lld L%d] %s\n", static_cast<int>(::getpid()),
                     static_cast<long long>(ms / 1000 % 1000), static_cast<long long>(ms % 1000),
                     level, text);
    }
    void Stop() override {}
    void Output(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, const char *) override {}
    bool Start(std::int32_t, std::int32_t) override { return true; }

private:
    std::int32_t m_level = 0;
};

// A count one process raises and another waits on: four octets of a file
// mapped shared, with a futex so that the waiting side sleeps instead of
// spinning on a CPU the stack it measures needs. The component benchmark's
// windowed burst waits on its controllers' delivered counts this way.
class SharedCount
{
public:
    SharedCount() = default;
    SharedCount(const SharedCount &) = delete;
    SharedCount &operator=(const SharedCount &) = delete;
    ~SharedCount() { Close(); }

    // Maps the file, making it four zero octets when create is set.
    bool Open(const std::string &file, bool create)
    {
        Close();
        const int fd = ::open(file.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0600);
        if (fd < 0)
            return false;
        void *mapped = MAP_FAILED;
        if (!create || ::ftruncate(fd, sizeof(std::uint32_t)) == 0)
            mapped = ::mmap(nullptr, sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED)
            return false;
        m_count = static_cast<std::atomic<std::uint32_t> *>(mapped);
        return true;
    }
    void Close()
    {
        if (m_count)
            ::munmap(m_count, sizeof(std::uint32_t));
        m_count = nullptr;
    }
    bool IsOpen() const { return m_count != nullptr; }

    void Set(std::uint32_t value)
    {
        m_count->store(value, std::memory_order_release);
        ::syscall(SYS_futex, m_count, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    }
    // False when the count stayed below value for the whole timeout.
    bool WaitFor(std::uint32_t value, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::uint32_t now = m_count->load(std::memory_order_acquire);
            if (now >= value)
                return true;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return false;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            // Returns at once when the count moved since it was read.
            ::syscall(SYS_futex, m_count, FUTEX_WAIT, now, &wait, nullptr, 0);
        }
    }

private:
    std::atomic<std::uint32_t> *m_count = nullptr;
};

// Quiet measurement for the component benchmark: events on the tallied
// address are stamped on arrival instead of printed (their first four
// octets are the sender's sequence number), and the answer to a get loop's
// request wakes the loop instead of being printed. Times are the monotonic
// clock, which every process on the machine shares.
class LoadMeter
{
public:
    using Arrival = std::pair<std::uint32_t, std::int64_t>;

    static std::int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // With a file, the number of events counted so far is kept there too,
    // for a windowed burst to wait on.
    bool Tally(std::uint32_t address, const std::string &file)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_arrivals.clear();
        m_address = address;
        m_tallying = true;
        m_shared.Close();
        return file.empty() || m_shared.Open(file, true);
    }
    // True when the event was counted (and is not to be printed).
    bool Event(std::uint32_t address, std::uint32_t size, const std::uint8_t *data)
    {
        const std::int64_t now = Now();
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_tallying || address != m_address || size < 4)
            return false;
        m_arrivals.emplace_back(std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 |
                                    std::uint32_t(data[2]) << 8 | data[3],
                                now);
        if (m_shared.IsOpen())
            m_shared.Set(static_cast<std::uint32_t>(m_arrivals.size()));
        return true;
    }
    std::vector<Arrival> Arrivals()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_arrivals;
    }

    void ArmGet(std::uint32_t address)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_getAddress = address;
        m_getArmed = true;
        m_getAnswered = false;
    }
    // True when the answer belonged to the armed get.
    bool GetAnswered(std::uint32_t address, bool ok)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_getArmed || address != m_getAddress)
            return false;
        m_getArmed = false;
        m_getAnswered = true;
        m_getOk = ok;
        m_wake.notify_all();
        return true;
    }
    // False when no answer came in time; ok tells which answer came.
    bool WaitGet(std::chrono::milliseconds timeout, bool &ok)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool answered = m_wake.wait_for(lock, timeout, [this] { return m_getAnswered; });
        m_getArmed = false;
        ok = m_getOk;
        return answered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_tallying = false;
    std::uint32_t m_address = 0;
    std::vector<Arrival> m_arrivals;
    SharedCount m_shared;
    bool m_getArmed = false;
    bool m_getAnswered = false;
    bool m_getOk = false;
    std::uint32_t m_getAddress = 0;
};

// Every event of a slot kept in memory instead of printed, for the bridge
// meter benchmark: tens of thousands of events a second would make the
// pipe, not the bridge, what is measured. Only the first four octets of a
// value are kept; the meters it is for are smaller.
class EventRecorder
{
public:
    struct Entry
    {
        std::int64_t arrivalNs;
        CID cid;
        std::uint32_t address;
        std::uint32_t size;
        std::uint8_t value[4];
    };

    void Start()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.clear();
        m_recording = true;
    }
    // True when the event was kept (and is not to be printed).
    bool Event(const CID &cid, std::uint32_t address, std::uint32_t size, const std::uint8_t *data)
    {
        const std::int64_t now = LoadMeter::Now();
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_recording)
            return false;
        Entry entry{now, cid, address, size, {}};
        std::memcpy(entry.value, data, std::min<std::uint32_t>(size, sizeof entry.value));
        m_entries.push_back(entry);
        return true;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_entries.size();
    }
    // Writes one line per event kept so far, "<arrival ns> <CID> <address>
    // <hex value>", to file; false when it cannot be written. The recording
    // goes on, so a caller can look again until what it expects is there.
    bool Write(const std::string &file, std::size_t &count)
    {
        std::vector<Entry> entries;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            entries = m_entries;
        }
        std::FILE *out = std::fopen(file.c_str(), "w");
        if (!out)
            return false;
        bool written = true;
        for (const Entry &entry : entries) {
            const std::string line = std::to_string(entry.arrivalNs) + " " + entry.cid.ToText() + " " +
                                     Addr(entry.address) + " " +
                                     Hex(std::min<std::uint32_t>(entry.size, 4), entry.value) + "\n";
            written = written && std::fputs(line.c_str(), out) >= 0;
        }
        written = std::fclose(out) == 0 && written;
        count = entries.size();
        return written;
    }

private:
    std::mutex m_mutex;
    bool m_recording = false;
    std::vector<Entry> m_entries;
};

// The application side of one slot: its properties, what it hears of
// remote components and what its controller requests bring back.
class SlotApplication : public IPropertyNotify,
                        public IComponentDiscNotify,
                        public IControllerNotify
{
public:
    explicit SlotApplication(int slot) : m_tag(std::to_string(slot) + " ") {}

    // --- properties ----------------------------------------------------------
    std::uint8_t SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size,
                             const std::uint8_t *data) override
    {
        if (address == kRefusing)
            return 4;
        Say("! set " + m_tag + cid.ToText() + " " + Addr(address) + " " + Hex(size, data));
        std::lock_guard<std::mutex> guard(m_mutex);
        m_values[address].assign(data, data + size);
        return 0;
    }
    std::uint8_t GetProperty(const CID &, std::uint32_t address, DMPValueInfo &info,
                             std::uint8_t *buffer, std::uint32_t capacity) override
    {
        if (address == kRefusing)
            return 3;
        const std::vector<std::uint8_t> value = ValueOf(address);
        if (value.size() > capacity)
            return 1;
        std::memcpy(buffer, value.data(), value.size());
        info.dataType = DMPfixBinOb;
        info.size = static_cast<std::uint32_t>(value.size());
        info.oneForAll = 1;
        return 0;
    }
    std::uint32_t GetPropertyInfo(const CID &, std::uint32_t address,
                                  std::uint32_t &dataType) override
    {
        dataType = DMPfixBinOb;
        return SizeOf(address);
    }
    std::uint8_t Subscribe(const CID &, std::uint32_t) override { return 0; }
    bool SelectEventSession(std::uint32_t address) override { return address != kY; }

    // --- discovery -------------------------------------------------------------
    bool ComponentDiscovered(const CID &cid, const DCID &, std::uint32_t) override
    {
        Say("! discovered " + m_tag + cid.ToText());
        return true;
    }
    bool ComponentLost(const CID &cid, const DCID &, std::uint32_t) override
    {
        Say("! lost " + m_tag + cid.ToText());
        return true;
    }

    // --- controller --------------------------------------------------------------
    void GetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason) override
    {
        if (meter.GetAnswered(address, false))
            return;
        Say("! getfail " + m_tag + cid.ToText() + " " + Addr(address) + " " +
            std::to_string(reason) + Stamp());
    }
    void GetPropSucceed(const CID &cid, std::uint32_t address, std::uint32_t size,
                        const std::uint8_t *data) override
    {
        if (meter.GetAnswered(address, true))
            return;
        Say("! getok " + m_tag + cid.ToText() + " " + Addr(address) + " " + Hex(size, data) +
            Stamp());
    }
    void SetPropFail(const CID &cid, std::uint32_t address, std::uint8_t reason) override
    {
        Say("! setfail " + m_tag + cid.ToText() + " " + Addr(address) + " " +
            std::to_string(reason) + Stamp());
    }
    void SubscribeSucceed(const CID &cid, std::uint32_t address) override
    {
        Say("! subok " + m_tag + cid.ToText() + " " + Addr(address) + Stamp());
    }
    void SubscribeReject(const CID &cid, std::uint32_t address, std::uint8_t reason) override
    {
        Say("! subreject " + m_tag + cid.ToText() + " " + Addr(address) + " " +
            std::to_string(reason) + Stamp());
    }
    void Disconnected(const CID &cid) override { Say("! disconnected " + m_tag + cid.ToText()); }
    void Connected(const CID &cid) override { Say("! connected " + m_tag + cid.ToText()); }
    void Reconnecting(const CID &cid) override { Say("! reconnecting " + m_tag + cid.ToText()); }
    void Event(const CID &cid, const DMPAddress &address, std::uint32_t size,
               const std::uint8_t *data) override
    {
        if (meter.Event(address.address, size, data) || recorder.Event(cid, address.address, size, data))
            return;
        const std::string range = g_timed ? " " + std::to_string(address.increment) + " " +
                                                std::to_string(address.count)
                                          : "";
        Say("! event " + m_tag + cid.ToText() + " " + Addr(address.address) + " " +
            Hex(size, data) + range + Stamp());
    }

    LoadMeter meter;
    EventRecorder recorder;

private:
    std::vector<std::uint8_t> ValueOf(std::uint32_t address)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto stored = m_values.find(address);
        if (stored != m_values.end())
            return stored->second;
        if ((address >> 8) == (kBlock >> 8))
            return {std::uint8_t(address >> 24), std::uint8_t(address >> 16),
                    std::uint8_t(address >> 8), std::uint8_t(address)};
        if (address == kBig)
            return std::vector<std::uint8_t>(1000, 0xB0);
        return {0x11, 0x22, 0x33, std::uint8_t(address)};
    }

    const std::string m_tag;
    std::mutex m_mutex;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_values;
};

// The DMP proxy hands a range out address by address; the end of each
// packet's batch is what tells which of those addresses came in one event.
class NodeComponent : public CAcnComponent
{
public:
    NodeComponent(int index, CDLInterface *log) : CAcnComponent(log), m_tag(std::to_string(index)) {}

    void EndOfBatch(const CSDTSessionID &session, std::uint32_t local) override
    {
        CAcnComponent::EndOfBatch(session, local);
        if (g_batches)
            Say("! batch " + m_tag + Stamp());
    }

private:
    const std::string m_tag;
};

// One local component and everything the application gives it.
struct Slot
{
    explicit Slot(int index, CDLInterface *log) : application(index), component(index, log) {}

    SlotApplication application;
    cPropHandlerRegistry properties;
    CDiscoveryRegistry listeners;
    CProtocolComponent facade;
    NodeComponent component;
    bool added = false;
};

class Node
{
public:
    Node()
    {
        m_commands = {
            {"stack", [this](std::istringstream &in) { return StartStack(in); }},
            {"start", [this](std::istringstream &in) { return StartSlot(in); }},
            {"stop", [this](std::istringstream &in) { return StopSlot(in); }},
            {"connect", [this](std::istringstream &in) { return Connect(in); }},
            {"disconnect", [this](std::istringstream &in) { return Disconnect(in); }},
            {"add", [this](std::istringstream &in) { return AddRemote(in); }},
            {"components", [this](std::istringstream &) { return Components(); }},
            {"size", [this](std::istringstream &in) { return GiveSize(in); }},
            {"timed", [](std::istringstream &) {
                 g_timed = true;
                 return std::string("ok");
             }},
            {"batches", [](std::istringstream &) {
                 g_batches = true;
                 return std::string("ok");
             }},
            {"get", [this](std::istringstream &in) { return Get(in); }},
            {"set", [this](std::istringstream &in) { return Set(in); }},
            {"subscribe", [this](std::istringstream &in) { return Subscribe(in, true); }},
            {"unsubscribe", [this](std::istringstream &in) { return Subscribe(in, false); }},
            {"count", [this](std::istringstream &in) { return Count(in); }},
            {"event", [this](std::istringstream &in) { return SendEvent(in); }},
            {"burst", [this](std::istringstream &in) { return Burst(in); }},
            {"tally", [this](std::istringstream &in) { return Tally(in); }},
            {"tallied", [this](std::istringstream &in) { return Tallied(in); }},
            {"getloop", [this](std::istringstream &in) { return GetLoop(in); }},
            {"record", [this](std::istringstream &in) { return Record(in); }},
            {"recorded", [this](std::istringstream &in) { return Recorded(in); }},
        };
    }

    ~Node() { TakeDown(); }

    // One command line; false when the node should end.
    bool Run(const std::string &line)
    {
        std::istringstream in(line);
        std::string name;
        if (!(in >> name))
            return true;
        if (name == "quit")
            return false;
        const auto command = m_commands.find(name);
        if (command == m_commands.end()) {
            Say("= fail unknown command " + name);
            return true;
        }
        const std::string result = command->second(in);
        Say(result.rfind("ok", 0) == 0 || result.rfind("fail", 0) == 0 ? "= " + result
                                                                       : "= fail " + result);
        return true;
    }

    void TakeDown()
    {
        for (auto &slot : m_slots) {
            if (!slot)
                continue;
            slot->component.Stop();
            if (slot->added)
                slot->facade.RemoveComponent(&slot->component);
            slot->added = false;
        }
        m_acn.Shutdown();
        for (auto &slot : m_slots)
            slot.reset();
    }

private:
    using Command = std::function<std::string(std::istringstream &)>;

    static bool ReadNumber(std::istringstream &in, std::uint32_t &value)
    {
        std::string text;
        if (!(in >> text))
            return false;
        char *end = nullptr;
        const unsigned long number = std::strtoul(text.c_str(), &end, 0);
        value = static_cast<std::uint32_t>(number);
        return *end == '\0';
    }
    static bool ReadCid(std::istringstream &in, CID &cid)
    {
        std::string text;
        if (!(in >> text))
            return false;
        cid = CID(text);
        return true;
    }
    Slot *ReadSlot(std::istringstream &in)
    {
        std::uint32_t index = 0;
        if (!ReadNumber(in, index) || index >= kSlots || !m_slots[index])
            return nullptr;
        return m_slots[index].get();
    }
    static std::string Verdict(bool ok) { return ok ? "ok" : "fail"; }

    // stack <IPv4 address of the interface to use>
    std::string StartStack(std::istringstream &in)
    {
        std::string wanted;
        if (!(in >> wanted))
            return "fail no address";
        if (!m_acn.StartSocketLibrary(&m_log, 0, 0))
            return "fail socket library";
        m_interface = -1;
        for (std::int32_t i = 0; i < m_acn.Sockets()->GetNetIntfCount(); ++i) {
            CIPAddr address;
            if (m_acn.Sockets()->GetNetIntfAddress(i, address) &&
                address.ToText(false, false) == wanted)
                m_interface = i;
        }
        if (m_interface < 0)
            return "fail no interface with " + wanted;
        if (!m_acn.Startup(&m_log, 0, &m_interface, 1, nullptr, nullptr, 0, 0, 0,
                           DiscoveryMode::Passive, 0, 1, "ACN-DEFAULT", 0))
            return "fail stack";
        return "ok";
    }

    // start <slot> <CID>: a new slot, or a stopped one started again.
    std::string StartSlot(std::istringstream &in)
    {
        std::uint32_t index = 0;
        CID cid;
        if (!ReadNumber(in, index) || index >= kSlots || !ReadCid(in, cid))
            return "fail usage: start <slot> <cid>";
        DCID dcid;
        dcid.SetCID(CID("d0d0d0d0-0000-4000-8000-0000000000d0"));
        std::unique_ptr<Slot> &slot = m_slots[index];
        if (!slot) {
            slot.reset(new Slot(static_cast<int>(index), &m_log));
            for (std::uint32_t address : {kX, kY, kRefusing, kBig, kBlock})
                slot->properties.RegisterHandler(address, &slot->application);
            slot->listeners.RegisterListener(&slot->application);
        }
        if (!slot->added) {
            if (!slot->facade.Init(cid, dcid, &slot->properties, &slot->listeners,
                                   &slot->application) ||
                !slot->facade.AddComponent(&slot->component))
                return "fail facade";
            slot->added = true;
        }
        const std::string name = "node " + std::to_string(index);
        return Verdict(
            slot->component.Start(cid, dcid, "acn_node", name.c_str(), &m_acn, &m_interface, 1, 0));
    }

    // stop <slot>: the component only; the stack runs on.
    std::string StopSlot(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        if (!slot)
            return "fail no such slot";
        slot->component.Stop();
        if (slot->added)
            slot->facade.RemoveComponent(&slot->component);
        slot->added = false;
        return "ok";
    }

    // connect <slot> <CID>
    std::string Connect(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        CID cid;
        if (!slot || !ReadCid(in, cid))
            return "fail usage: connect <slot> <cid>";
        return Verdict(slot->facade.Connect(cid, 0, 0));
    }

    // disconnect <slot> <CID>
    std::string Disconnect(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        CID cid;
        if (!slot || !ReadCid(in, cid))
            return "fail usage: disconnect <slot> <cid>";
        return Verdict(slot->facade.Disconnect(cid, 0));
    }

    // add <CID> <ip:port> <DCID>: a component discovery was told of by
    // hand, reached on the stack's interface; "ok <handle>".
    std::string AddRemote(std::istringstream &in)
    {
        CID cid;
        std::string where;
        std::string dcidText;
        if (!ReadCid(in, cid) || !(in >> where) || !(in >> dcidText))
            return "fail usage: add <cid> <ip:port> <dcid>";
        if (!m_acn.Discovery())
            return "fail no stack";
        const CIPAddr address(where + "," + std::to_string(m_interface));
        if (address.GetPort() == 0)
            return "fail bad address " + where;
        DMPDiscoveryRecord record;
        record.dcid = DCID(dcidText);
        std::uint32_t handle = 0;
        if (!m_acn.Discovery()->AddRemoteComponent(cid, address, 1, &record, handle))
            return "fail discovery refused";
        return "ok " + std::to_string(handle);
    }

    // components: a line "! component <CID> <DCID> <fctn> <uacn> <ip:port>"
    // per remote component discovery holds under DMP, then "ok <n>"; the
    // two texts in double quotes, since a name may hold blanks.
    std::string Components()
    {
        if (!m_acn.Discovery())
            return "fail no stack";
        ComponentEntry *entries = nullptr;
        std::uint32_t count = 0;
        if (!m_acn.Discovery()->GetComponents(ComponentKind::Remote, 1, entries, count))
            return "ok 0";
        const auto text = [](const char *value) { return "\"" + std::string(value) + "\""; };
        for (std::uint32_t i = 0; i < count; ++i) {
            const ComponentEntry &entry = entries[i];
            const auto *record = static_cast<const DMPDiscoveryRecord *>(entry.data[1]);
            const AddressNode *node = entry.addresses[1].get();
            Say("! component " + entry.cid.ToText() + " " +
                (record ? record->dcid.ToText() : std::string("-")) + " " +
                (record ? text(record->fctn) : "\"\"") + " " + (record ? text(record->uacn) : "\"\"") +
                " " + (node ? node->address.ToText(true, false) : std::string("-")));
        }
        m_acn.Discovery()->FreeComponents(entries, count);
        return "ok " + std::to_string(count);
    }

    // size <address> <octets> [count]: what the remote property holds, or
    // each of count properties from address on, for reading their replies
    // and events.
    std::string GiveSize(std::istringstream &in)
    {
        std::uint32_t address = 0;
        std::uint32_t octets = 0;
        std::uint32_t count = 1;
        if (!ReadNumber(in, address) || !ReadNumber(in, octets))
            return "fail usage: size <address> <octets> [count]";
        if (!(in >> std::ws).eof() && (!ReadNumber(in, count) || count == 0 || count > kMaxSizedRun ||
                                       count - 1 > 0xFFFFFFFFu - address))
            return "fail count 1 to " + std::to_string(kMaxSizedRun) + " inside 32 bits";
        std::lock_guard<std::mutex> guard(g_sizesMutex);
        for (std::uint32_t i = 0; i < count; ++i)
            g_sizes[address + i] = octets;
        return "ok";
    }

    // get <slot> <CID> <address>
    std::string Get(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        CID cid;
        std::uint32_t address = 0;
        if (!slot || !ReadCid(in, cid) || !ReadNumber(in, address))
            return "fail usage: get <slot> <cid> <address>";
        return Verdict(slot->facade.GetProperty(cid, address, true));
    }

    // set <slot> <CID> <address> <hex value>
    std::string Set(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        CID cid;
        std::uint32_t address = 0;
        std::string hex;
        std::vector<std::uint8_t> value;
        if (!slot || !ReadCid(in, cid) || !ReadNumber(in, address) || !(in >> hex) ||
            !FromHex(hex, value))
            return "fail usage: set <slot> <cid> <address> <hex>";
        const DMPValueInfo info{DMPfixBinOb, static_cast<std::uint32_t>(value.size()), 1};
        return Verdict(slot->facade.SetProperty(
            cid, address, static_cast<std::uint32_t>(value.size()), value.data(), &info, true));
    }

    // (un)subscribe <slot> <CID> <address>
    std::string Subscribe(std::istringstream &in, bool subscribe)
    {
        Slot *slot = ReadSlot(in);
        CID cid;
        std::uint32_t address = 0;
        if (!slot || !ReadCid(in, cid) || !ReadNumber(in, address))
            return "fail usage: (un)subscribe <slot> <cid> <address>";
        return Verdict(subscribe ? slot->facade.Subscribe(cid, address, true)
                                 : slot->facade.Unsubscribe(cid, address, true));
    }

    // count <slot> <CID>: what that controller holds here.
    std::string Count(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        CID cid;
        if (!slot || !ReadCid(in, cid))
            return "fail usage: count <slot> <cid>";
        return "ok " + std::to_string(slot->facade.GetSubscriptionCount(cid));
    }

    // event <slot> <address> <hex value>: reliable, flushed.
    std::string SendEvent(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        std::uint32_t address = 0;
        std::string hex;
        std::vector<std::uint8_t> value;
        if (!slot || !ReadNumber(in, address) || !(in >> hex) || !FromHex(hex, value))
            return "fail usage: event <slot> <address> <hex>";
        // The facade always answers 0; a component that failed logs it.
        slot->facade.SendEvent(DMPAddress(address), static_cast<std::uint32_t>(value.size()),
                               value.data(), DMPfixBinOb, true, true);
        return "ok";
    }

    // burst <slot> <address> <count> <octets> <file> [<window> <counts>...]:
    // count reliable events, each flushed, numbered in their first four
    // octets; the send time of each goes to file (count times of 8 octets,
    // nanoseconds). With a window, an event goes only while fewer than
    // window events are sent and not yet counted in every one of the
    // controllers' count files (tally's). Replies with the seconds the
    // sending took and the sends the component refused (the facade hides
    // its results, so the component is asked).
    std::string Burst(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        std::uint32_t address = 0;
        std::uint32_t count = 0;
        std::uint32_t octets = 0;
        std::string file;
        if (!slot || !ReadNumber(in, address) || !ReadNumber(in, count) ||
            !ReadNumber(in, octets) || octets < 4 || !(in >> file))
            return "fail usage: burst <slot> <address> <count> <octets> <file> [<window> <counts>...]";
        std::uint32_t window = 0;
        std::vector<std::unique_ptr<SharedCount>> delivered;
        if (ReadNumber(in, window)) {
            for (std::string name; in >> name;) {
                delivered.push_back(std::make_unique<SharedCount>());
                if (!delivered.back()->Open(name, false))
                    return "fail cannot open " + name;
            }
            if (window == 0 || delivered.empty())
                return "fail usage: a window needs a size and count files";
        }
        std::vector<std::uint8_t> value(octets, 0x5A);
        std::vector<std::int64_t> sentAt(count);
        std::uint32_t refused = 0;
        const std::int64_t start = LoadMeter::Now();
        for (std::uint32_t seq = 0; seq < count; ++seq) {
            for (auto &counted : delivered) {
                if (seq >= window && !counted->WaitFor(seq - window + 1, std::chrono::seconds(5)))
                    return "fail delivery stood still at event " + std::to_string(seq);
            }
            value[0] = std::uint8_t(seq >> 24);
            value[1] = std::uint8_t(seq >> 16);
            value[2] = std::uint8_t(seq >> 8);
            value[3] = std::uint8_t(seq);
            sentAt[seq] = LoadMeter::Now();
            // A held event still goes, in order.
            const std::uint32_t result = slot->component.SendEvent(DMPAddress(address), octets, value.data(),
                                                                   DMPfixBinOb, true, true);
            refused += result != 0 && result != kDMPResultHeld;
        }
        const double seconds = double(LoadMeter::Now() - start) / 1e9;
        std::FILE *out = std::fopen(file.c_str(), "wb");
        if (!out)
            return "fail cannot write " + file;
        const bool written = std::fwrite(sentAt.data(), sizeof sentAt[0], count, out) == count;
        std::fclose(out);
        return written ? "ok " + std::to_string(seconds) + " " + std::to_string(refused)
                       : "fail cannot write " + file;
    }

    // tally <slot> <address> [<count file>]: from now on count that
    // address's events instead of printing them, and keep the count in the
    // file when one is named.
    std::string Tally(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        std::uint32_t address = 0;
        std::string file;
        if (!slot || !ReadNumber(in, address))
            return "fail usage: tally <slot> <address> [<count file>]";
        in >> file;
        return slot->application.meter.Tally(address, file) ? "ok" : "fail cannot map " + file;
    }

    // tallied <slot> <count> <file>: against the sender's times in file,
    // "ok <received> <lost> <p50 us> <p99 us> <delivered per second> <first
    // us> <last us>" (the first and last arrival after the first send), each
    // number counted once.
    std::string Tallied(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        std::uint32_t count = 0;
        std::string file;
        if (!slot || !ReadNumber(in, count) || count == 0 || !(in >> file))
            return "fail usage: tallied <slot> <count> <file>";
        std::vector<std::int64_t> sentAt(count);
        std::FILE *source = std::fopen(file.c_str(), "rb");
        const bool read =
            source && std::fread(sentAt.data(), sizeof sentAt[0], count, source) == count;
        if (source)
            std::fclose(source);
        if (!read)
            return "fail cannot read " + file;
        std::vector<bool> seen(count, false);
        std::vector<double> latencies;
        std::int64_t first = std::numeric_limits<std::int64_t>::max();
        std::int64_t last = sentAt[0];
        for (const LoadMeter::Arrival &arrival : slot->application.meter.Arrivals()) {
            if (arrival.first >= count || seen[arrival.first])
                continue;
            seen[arrival.first] = true;
            latencies.push_back(double(arrival.second - sentAt[arrival.first]) / 1e3);
            first = std::min(first, arrival.second);
            last = std::max(last, arrival.second);
        }
        const std::size_t received = latencies.size();
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double share) {
            return latencies.empty() ? 0.0
                                     : latencies[std::size_t(share * double(latencies.size() - 1))];
        };
        const double seconds = double(last - sentAt[0]) / 1e9;
        std::ostringstream reply;
        reply << "ok " << received << " " << (count - received) << " " << at(0.5) << " " << at(0.99)
              << " " << (seconds > 0 ? double(received) / seconds : 0.0) << " "
              << (received ? double(first - sentAt[0]) / 1e3 : 0.0) << " "
              << double(last - sentAt[0]) / 1e3;
        return reply.str();
    }

    // getloop <slot> <CID> <address> <count>: gets one at a time, each sent
    // when the last was answered; "ok <round trips per second> <p50 us>
    // <p99 us> <failed>".
    std::string GetLoop(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        CID cid;
        std::uint32_t address = 0;
        std::uint32_t count = 0;
        if (!slot || !ReadCid(in, cid) || !ReadNumber(in, address) || !ReadNumber(in, count) ||
            count == 0)
            return "fail usage: getloop <slot> <cid> <address> <count>";
        std::vector<double> trips;
        std::uint32_t failed = 0;
        const std::int64_t start = LoadMeter::Now();
        for (std::uint32_t i = 0; i < count; ++i) {
            slot->application.meter.ArmGet(address);
            const std::int64_t sent = LoadMeter::Now();
            bool ok = false;
            if (!slot->facade.GetProperty(cid, address, true) ||
                !slot->application.meter.WaitGet(std::chrono::seconds(5), ok))
                return "fail get " + std::to_string(i) + " went unanswered";
            trips.push_back(double(LoadMeter::Now() - sent) / 1e3);
            failed += !ok;
        }
        const double seconds = double(LoadMeter::Now() - start) / 1e9;
        std::sort(trips.begin(), trips.end());
        std::ostringstream reply;
        reply << "ok " << double(count) / seconds << " " << trips[trips.size() / 2] << " "
              << trips[std::size_t(0.99 * double(trips.size() - 1))] << " " << failed;
        return reply.str();
    }

    // record <slot>: from now on keep every event instead of printing it.
    std::string Record(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        if (!slot)
            return "fail usage: record <slot>";
        slot->application.recorder.Start();
        return "ok";
    }

    // recorded <slot> [<file>]: writes what the recording kept so far to
    // file, a line per event; "ok <events>". Without a file only the count:
    // a caller waiting for a number of events asks that, and has the file
    // written once, rather than the whole file again on every look.
    std::string Recorded(std::istringstream &in)
    {
        Slot *slot = ReadSlot(in);
        if (!slot)
            return "fail usage: recorded <slot> [<file>]";
        std::string file;
        if (!(in >> file))
            return "ok " + std::to_string(slot->application.recorder.Count());
        std::size_t count = 0;
        if (!slot->application.recorder.Write(file, count))
            return "fail cannot write " + file;
        return "ok " + std::to_string(count);
    }

    StderrLog m_log;
    CDefaultACN m_acn{true};
    std::int32_t m_interface = -1;
    std::unique_ptr<Slot> m_slots[kSlots];
    std::map<std::string, Command> m_commands;
};

} // namespace

int main()
{
    Node node;
    std::string line;
    while (std::getline(std::cin, line) && node.Run(line)) {
    }
    node.TakeDown();
    Say("= ok quit");
    return 0;
}
