// A stand-in for libusb-0.1 for the tests: same soname, same entry points,
// built against the real usb.h. Devices are simulated, every call is
// recorded, failures can be injected, and misuse (a call on a closed handle,
// usb_close under a read) aborts so that a test cannot miss it.

#include "FakeUsbControl.h"

#include <usb.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Each device has a lock of its own, and a transfer takes no other: the
// real library's transfers are ioctls on the device's own descriptor and
// share nothing, so receivers on one fake must not queue up behind one lock
// where real ones would not. Lock order: State::mutex, then a device's.
struct Device
{
    int bus = 0;
    int devnum = 0;
    unsigned vendorId = 0;
    unsigned productId = 0;
    // What follows is guarded by mutex; removed is set with State::mutex
    // held as well, so the lists may read it under either.
    std::mutex mutex;
    bool removed = false;
    bool holdWrites = false;
    std::deque<std::string> frames;
    std::set<std::string> failNext;
    long writes = 0;
    long long bytesWritten = 0;
    // One per device so that a change to one device wakes only the
    // transfers waiting on it.
    std::condition_variable changed;
};

} // namespace

struct usb_dev_handle
{
    std::shared_ptr<Device> device;
    // Under device->mutex.
    bool open = true;
    int readsInFlight = 0;
    int writesInFlight = 0;
};

// The exported variable of the real library (global names of variables are
// not mangled, so usb.h's C++ declaration matches the C one).
struct usb_bus *usb_busses = nullptr;

namespace {

constexpr int kEnodev = -19;
constexpr int kEtimedout = -110;
// A held write gives up after this long, so a forgotten RELEASE cannot hang a run.
constexpr auto kHoldLimit = std::chrono::seconds(30);

// FAKEUSB_READ_BLOCK_CAP_MS: the cap a black-box test sets for a whole process.
int capFromEnvironment()
{
    const char *text = std::getenv("FAKEUSB_READ_BLOCK_CAP_MS");
    return text ? std::atoi(text) : 0;
}

struct State
{
    std::mutex mutex;
    std::vector<std::shared_ptr<Device>> devices;
    // Device records currently in the bus lists, with the device they show.
    std::map<struct usb_device *, std::shared_ptr<Device>> records;
    // Changed under both mutex and handlesMutex (exclusive); a transfer
    // checks its handle under handlesMutex (shared) alone.
    std::vector<std::unique_ptr<usb_dev_handle>> handles;
    std::shared_mutex handlesMutex;
    std::vector<std::string> calls;
    // Read by transfers without the lock.
    std::atomic<int> readBlockCapMs{capFromEnvironment()};
    // Off: no call log and no WRITE reports, whose formatting would
    // otherwise dominate what a benchmark measures. Read by transfers
    // without the lock; they take it only to log.
    std::atomic<bool> recording{true};
    // Whom the control socket reports to: the last sender of a command.
    sockaddr_un peer{};
    socklen_t peerLength = 0;
    int controlSocket = -1;
};

// Beside State::mutex rather than under it: see fakeusb_total_write_count.
std::atomic<long> g_totalWrites{0};
// fakeusb_wait_total_write_count's waiter: a write takes g_waitMutex only
// once the total reaches what the waiter asked for, so the writers share no
// lock while nobody waits.
std::mutex g_waitMutex;
std::condition_variable g_waitChanged;
std::atomic<long> g_wakeAt{std::numeric_limits<long>::max()};

State &state()
{
    static State *s = new State; // never destroyed: readers may outlive static destruction
    return *s;
}

std::string name(int bus, int devnum)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03d/%03d", bus, devnum);
    return text;
}

std::string name(const Device &device)
{
    return name(device.bus, device.devnum);
}

std::string toHex(const char *bytes, int size)
{
    std::string text;
    char piece[4];
    for (int i = 0; i < size; ++i) {
        std::snprintf(piece, sizeof piece, "%02x", static_cast<unsigned char>(bytes[i]));
        text += piece;
    }
    return text;
}

[[noreturn]] void misuse(const char *what)
{
    std::fprintf(stderr, "fakeusb: misuse: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Before anything of the handle is read: a handle the library did not hand
// out, or one a reset has freed. Caller holds State::mutex or
// State::handlesMutex.
void checkKnown(usb_dev_handle *handle, const char *call)
{
    State &s = state();
    const bool known = std::any_of(s.handles.begin(), s.handles.end(),
                                   [handle](const auto &h) { return h.get() == handle; });
    if (!known)
        misuse((std::string(call) + " on an unknown handle").c_str());
}

void checkKnownShared(usb_dev_handle *handle, const char *call)
{
    std::shared_lock<std::shared_mutex> lock(state().handlesMutex);
    checkKnown(handle, call);
}

// Caller holds the handle's device lock.
void checkOpen(usb_dev_handle *handle, const char *call)
{
    if (!handle->open)
        misuse((std::string(call) + " on a closed handle").c_str());
}

// Caller holds State::mutex.
template <typename Count>
int sumOverHandles(Count count)
{
    int sum = 0;
    for (const auto &handle : state().handles) {
        std::lock_guard<std::mutex> lock(handle->device->mutex);
        sum += count(*handle);
    }
    return sum;
}

// Caller holds the lock. Reports go to whoever last sent a command.
void report(const std::string &text)
{
    State &s = state();
    if (s.controlSocket < 0 || s.peerLength == 0)
        return;
    sendto(s.controlSocket, text.data(), text.size(), MSG_DONTWAIT,
           reinterpret_cast<const sockaddr *>(&s.peer), s.peerLength);
}

std::shared_ptr<Device> findDevice(int bus, int devnum)
{
    for (const auto &device : state().devices) {
        if (device->bus == bus && device->devnum == devnum && !device->removed)
            return device;
    }
    return nullptr;
}

// Caller holds the device's lock.
bool failNext(Device &device, const char *what)
{
    return device.failNext.erase(what) > 0;
}

bool failNextLocked(Device &device, const char *what)
{
    std::lock_guard<std::mutex> lock(device.mutex);
    return failNext(device, what);
}

std::string dehex(const std::string &text)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

void removeDevice(int bus, int devnum)
{
    State &s = state();
    for (const auto &device : s.devices) {
        if (device->bus == bus && device->devnum == devnum) {
            {
                std::lock_guard<std::mutex> lock(device->mutex);
                device->removed = true;
            }
            device->changed.notify_all();
        }
    }
    s.devices.erase(std::remove_if(s.devices.begin(), s.devices.end(),
                                   [](const auto &d) { return d->removed; }),
                    s.devices.end());
}

// One text command of the control socket; caller holds the lock.
std::string command(const std::string &line)
{
    State &s = state();
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    int bus = 0;
    int devnum = 0;
    if (verb == "ADD") {
        std::string vid, pid;
        if (!(in >> bus >> devnum >> vid >> pid))
            return "ERR " + line;
        auto device = std::make_shared<Device>();
        device->bus = bus;
        device->devnum = devnum;
        device->vendorId = std::stoul(vid, nullptr, 16);
        device->productId = std::stoul(pid, nullptr, 16);
        s.devices.push_back(device);
    } else if (verb == "FRAME") {
        std::string hex;
        if (!(in >> bus >> devnum >> hex))
            return "ERR " + line;
        auto device = findDevice(bus, devnum);
        if (!device)
            return "ERR no device " + line;
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            device->frames.push_back(dehex(hex));
        }
        device->changed.notify_all();
    } else if (verb == "REMOVE") {
        if (!(in >> bus >> devnum))
            return "ERR " + line;
        removeDevice(bus, devnum);
    } else if (verb == "FAIL") {
        std::string what;
        if (!(in >> what >> bus >> devnum))
            return "ERR " + line;
        auto device = findDevice(bus, devnum);
        if (!device)
            return "ERR no device " + line;
        std::lock_guard<std::mutex> lock(device->mutex);
        device->failNext.insert(what);
    } else if (verb == "HOLD" || verb == "RELEASE") {
        if (!(in >> bus >> devnum))
            return "ERR " + line;
        auto device = findDevice(bus, devnum);
        if (!device)
            return "ERR no device " + line;
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            device->holdWrites = verb == "HOLD";
        }
        device->changed.notify_all();
    } else if (verb == "STATE") {
        const int open = sumOverHandles([](const usb_dev_handle &h) { return h.open ? 1 : 0; });
        const int reads = sumOverHandles([](const usb_dev_handle &h) { return h.readsInFlight; });
        return "STATE open=" + std::to_string(open) + " reads=" + std::to_string(reads);
    } else {
        return "ERR " + line;
    }
    return "OK " + line;
}

// The control socket: a Unix datagram socket at $FAKEUSB_CTL, served by a
// thread that lives as long as the library is loaded.
class Control
{
public:
    Control()
    {
        const char *path = std::getenv("FAKEUSB_CTL");
        if (!path || !*path)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::strlen(path) >= sizeof address.sun_path)
            return;
        std::strcpy(address.sun_path, path);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        unlink(path);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            return;
        }
        m_path = path;
        state().controlSocket = fd;
        m_thread = std::thread([this, fd] { serve(fd); });
    }

    ~Control()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        const int open = sumOverHandles([](const usb_dev_handle &h) { return h.open ? 1 : 0; });
        const int reads = sumOverHandles([](const usb_dev_handle &h) { return h.readsInFlight; });
        report("EXIT open=" + std::to_string(open) + " reads=" + std::to_string(reads));
        close(s.controlSocket);
        s.controlSocket = -1;
        unlink(m_path.c_str());
    }

private:
    void serve(int fd)
    {
        pthread_setname_np(pthread_self(), "fakeusb-ctl");
        char buffer[8192];
        while (!m_stop) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            sockaddr_un from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(fd, buffer, sizeof buffer - 1, 0,
                                       reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n <= 0)
                continue;
            std::string line(buffer, static_cast<size_t>(n));
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            State &s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            if (fromLength > sizeof(sa_family_t)) {
                s.peer = from;
                s.peerLength = fromLength;
            }
            report(command(line));
        }
    }

    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

Control control;

void record(const std::string &call)
{
    if (state().recording)
        state().calls.push_back(call);
}

usb_bus *findBus(int number)
{
    for (usb_bus *bus = usb_busses; bus; bus = bus->next) {
        if (std::atoi(bus->dirname) == number)
            return bus;
    }
    return nullptr;
}

} // namespace

extern "C" {

void usb_init(void)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    record("usb_init");
}

int usb_find_busses(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record("usb_find_busses");
    int changes = 0;
    for (const auto &device : s.devices) {
        if (findBus(device->bus))
            continue;
        auto *bus = static_cast<usb_bus *>(std::calloc(1, sizeof(usb_bus)));
        std::snprintf(bus->dirname, sizeof bus->dirname, "%03d", device->bus);
        bus->location = static_cast<uint32_t>(device->bus);
        bus->next = usb_busses;
        if (usb_busses)
            usb_busses->prev = bus;
        usb_busses = bus;
        ++changes;
    }
    return changes;
}

// As 0.1.12 does: records of devices still present stay where they are,
// records of removed devices are freed, new devices get new records.
int usb_find_devices(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record("usb_find_devices");
    int changes = 0;
    for (usb_bus *bus = usb_busses; bus; bus = bus->next) {
        struct usb_device **link = &bus->devices;
        struct usb_device *previous = nullptr;
        while (struct usb_device *record = *link) {
            const auto entry = s.records.find(record);
            const bool present = entry != s.records.end() && !entry->second->removed;
            if (present) {
                record->prev = previous;
                previous = record;
                link = &record->next;
                continue;
            }
            *link = record->next;
            if (entry != s.records.end())
                s.records.erase(entry);
            std::free(record);
            ++changes;
        }
        for (const auto &device : s.devices) {
            if (device->bus != std::atoi(bus->dirname))
                continue;
            const bool listed = std::any_of(s.records.begin(), s.records.end(),
                                            [&](const auto &r) { return r.second == device; });
            if (listed)
                continue;
            auto *record = static_cast<struct usb_device *>(std::calloc(1, sizeof(struct usb_device)));
            std::snprintf(record->filename, sizeof record->filename, "%03d", device->devnum);
            record->bus = bus;
            record->devnum = static_cast<uint8_t>(device->devnum);
            record->descriptor.idVendor = static_cast<uint16_t>(device->vendorId);
            record->descriptor.idProduct = static_cast<uint16_t>(device->productId);
            record->prev = previous;
            *link = record;
            link = &record->next;
            previous = record;
            s.records[record] = device;
            ++changes;
        }
    }
    return changes;
}

struct usb_bus *usb_get_busses(void)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    record("usb_get_busses");
    return usb_busses;
}

usb_dev_handle *usb_open(struct usb_device *dev)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto entry = s.records.find(dev);
    if (entry == s.records.end())
        misuse("usb_open on a device record that is not in the lists");
    Device &device = *entry->second;
    const bool fails = device.removed || failNextLocked(device, "open");
    record("usb_open " + name(device) + (fails ? " result=null" : ""));
    if (fails)
        return nullptr;
    auto handle = std::make_unique<usb_dev_handle>();
    handle->device = entry->second;
    std::lock_guard<std::shared_mutex> handlesLock(s.handlesMutex);
    s.handles.push_back(std::move(handle));
    return s.handles.back().get();
}

int usb_set_configuration(usb_dev_handle *handle, int configuration)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    checkKnown(handle, "usb_set_configuration");
    int result;
    {
        std::lock_guard<std::mutex> deviceLock(handle->device->mutex);
        checkOpen(handle, "usb_set_configuration");
        result = failNext(*handle->device, "config") ? -1 : 0;
    }
    record("usb_set_configuration " + name(*handle->device) + " " + std::to_string(configuration) +
           " result=" + std::to_string(result));
    return result;
}

int usb_claim_interface(usb_dev_handle *handle, int interface)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    checkKnown(handle, "usb_claim_interface");
    int result;
    {
        std::lock_guard<std::mutex> deviceLock(handle->device->mutex);
        checkOpen(handle, "usb_claim_interface");
        result = failNext(*handle->device, "claim") ? -1 : 0;
    }
    record("usb_claim_interface " + name(*handle->device) + " " + std::to_string(interface) +
           " result=" + std::to_string(result));
    return result;
}

int usb_release_interface(usb_dev_handle *handle, int interface)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    checkKnown(handle, "usb_release_interface");
    {
        std::lock_guard<std::mutex> deviceLock(handle->device->mutex);
        checkOpen(handle, "usb_release_interface");
        if (handle->readsInFlight > 0 || handle->writesInFlight > 0)
            misuse("usb_release_interface during a transfer");
    }
    record("usb_release_interface " + name(*handle->device) + " " + std::to_string(interface));
    return 0;
}

int usb_close(usb_dev_handle *handle)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    checkKnown(handle, "usb_close");
    {
        std::lock_guard<std::mutex> deviceLock(handle->device->mutex);
        checkOpen(handle, "usb_close");
        if (handle->readsInFlight > 0)
            misuse("usb_close during a read");
        if (handle->writesInFlight > 0)
            misuse("usb_close during a write");
        handle->open = false;
    }
    record("usb_close " + name(*handle->device));
    report("CLOSE " + std::to_string(handle->device->bus) + " " +
           std::to_string(handle->device->devnum));
    return 0;
}

int usb_bulk_read(usb_dev_handle *handle, int ep, char *bytes, int size, int timeout)
{
    State &s = state();
    checkKnownShared(handle, "usb_bulk_read");
    Device &device = *handle->device;
    int blockMs = timeout;
    const int cap = s.readBlockCapMs.load();
    if (cap > 0 && (blockMs <= 0 || blockMs > cap))
        blockMs = cap;
    int result = kEtimedout;
    {
        std::unique_lock<std::mutex> lock(device.mutex);
        checkOpen(handle, "usb_bulk_read");
        ++handle->readsInFlight;
        device.changed.wait_for(lock, std::chrono::milliseconds(blockMs),
                                [&] { return device.removed || !device.frames.empty(); });
        if (device.removed) {
            result = kEnodev;
        } else if (!device.frames.empty()) {
            const std::string frame = std::move(device.frames.front());
            device.frames.pop_front();
            result = std::min<int>(size, static_cast<int>(frame.size()));
            std::memcpy(bytes, frame.data(), static_cast<size_t>(result));
        }
        --handle->readsInFlight;
    }
    if (s.recording) {
        char ep_text[8];
        std::snprintf(ep_text, sizeof ep_text, "0x%02x", ep);
        std::lock_guard<std::mutex> lock(s.mutex);
        record("usb_bulk_read " + name(device) + " ep=" + ep_text + " size=" +
               std::to_string(size) + " timeout=" + std::to_string(timeout) +
               " result=" + std::to_string(result));
    }
    return result;
}

int usb_bulk_write(usb_dev_handle *handle, int ep, const char *bytes, int size, int timeout)
{
    State &s = state();
    checkKnownShared(handle, "usb_bulk_write");
    Device &device = *handle->device;
    int result = size;
    {
        std::unique_lock<std::mutex> lock(device.mutex);
        checkOpen(handle, "usb_bulk_write");
        ++handle->writesInFlight;
        if (!device.changed.wait_for(lock, kHoldLimit,
                                     [&] { return device.removed || !device.holdWrites; }))
            result = kEtimedout;
        else if (device.removed)
            result = kEnodev;
        else if (failNext(device, "write"))
            result = -1;
        --handle->writesInFlight;
        if (result == size) {
            ++device.writes;
            device.bytesWritten += size;
            // Sequentially consistent with the waiter's g_wakeAt: either this
            // sees its wish or the waiter sees this count.
            if (g_totalWrites.fetch_add(1) + 1 >= g_wakeAt.load()) {
                // Taken and let go: a waiter between its check and its wait
                // holds it, so the notice cannot fall between the two.
                {
                    std::lock_guard<std::mutex> waitLock(g_waitMutex);
                }
                g_waitChanged.notify_all();
            }
        }
    }
    if (!s.recording)
        return result;
    char ep_text[8];
    std::snprintf(ep_text, sizeof ep_text, "0x%02x", ep);
    std::lock_guard<std::mutex> lock(s.mutex);
    record("usb_bulk_write " + name(device) + " ep=" + ep_text + " size=" + std::to_string(size) +
           " timeout=" + std::to_string(timeout) + " result=" + std::to_string(result) +
           " data=" + toHex(bytes, size));
    if (result == size) {
        report("WRITE " + std::to_string(device.bus) + " " + std::to_string(device.devnum) + " " +
               toHex(bytes, size));
    }
    return result;
}

void fakeusb_reset(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (sumOverHandles([](const usb_dev_handle &h) { return h.readsInFlight + h.writesInFlight; }) > 0)
        misuse("fakeusb_reset during a transfer");
    {
        std::lock_guard<std::shared_mutex> handlesLock(s.handlesMutex);
        s.handles.clear();
    }
    s.devices.clear();
    s.records.clear();
    while (usb_bus *bus = usb_busses) {
        while (struct usb_device *record = bus->devices) {
            bus->devices = record->next;
            std::free(record);
        }
        usb_busses = bus->next;
        std::free(bus);
    }
    s.calls.clear();
    g_totalWrites = 0;
    s.readBlockCapMs = capFromEnvironment();
    s.recording = true;
}

void fakeusb_add_device(int bus, int devnum, unsigned vendorId, unsigned productId)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    command("ADD " + std::to_string(bus) + " " + std::to_string(devnum) + " " +
            [&] {
                char text[16];
                std::snprintf(text, sizeof text, "%x %x", vendorId, productId);
                return std::string(text);
            }());
}

void fakeusb_remove_device(int bus, int devnum)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    removeDevice(bus, devnum);
}

void fakeusb_queue_frame(int bus, int devnum, const char *bytes, int size)
{
    State &s = state();
    std::string frame(bytes, static_cast<size_t>(size));
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        device = findDevice(bus, devnum);
    }
    if (!device)
        misuse("fakeusb_queue_frame for a device that is not there");
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->frames.push_back(std::move(frame));
    }
    // After unlocking: a reader woken while the lock is still held would
    // only block on it at once, which costs the benchmark a second wake-up
    // per frame. The frame is queued under the lock, so a reader about to
    // wait still sees it.
    device->changed.notify_all();
}

int fakeusb_fail_next(const char *what, int bus, int devnum)
{
    static const std::set<std::string> kinds{"open", "config", "claim", "write"};
    std::lock_guard<std::mutex> lock(state().mutex);
    auto device = findDevice(bus, devnum);
    if (!device || !kinds.count(what))
        return 0;
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    device->failNext.insert(what);
    return 1;
}

void fakeusb_hold_writes(int bus, int devnum, int hold)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto device = findDevice(bus, devnum);
    if (!device)
        misuse("fakeusb_hold_writes for a device that is not there");
    {
        std::lock_guard<std::mutex> deviceLock(device->mutex);
        device->holdWrites = hold != 0;
    }
    device->changed.notify_all();
}

void fakeusb_set_read_block_cap_ms(int ms)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().readBlockCapMs = ms;
}

void fakeusb_set_recording(int on)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().recording = on != 0;
}

long fakeusb_write_count(int bus, int devnum)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto device = findDevice(bus, devnum);
    if (!device)
        return 0;
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    return device->writes;
}

long fakeusb_total_write_count(void)
{
    return g_totalWrites.load(std::memory_order_relaxed);
}

long fakeusb_wait_total_write_count(long atLeast, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(g_waitMutex);
    g_wakeAt = atLeast;
    g_waitChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [atLeast] { return g_totalWrites.load() >= atLeast; });
    g_wakeAt = std::numeric_limits<long>::max();
    return g_totalWrites.load();
}

long long fakeusb_bytes_written(int bus, int devnum)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto device = findDevice(bus, devnum);
    if (!device)
        return 0;
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    return device->bytesWritten;
}

int fakeusb_call_log(char *buffer, int size)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    std::string text;
    for (const std::string &call : state().calls)
        text += call + "\n";
    if (buffer && size > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(text.size());
}

int fakeusb_open_handles(void)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return sumOverHandles([](const usb_dev_handle &h) { return h.open ? 1 : 0; });
}

int fakeusb_reads_in_flight(void)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return sumOverHandles([](const usb_dev_handle &h) { return h.readsInFlight; });
}

int fakeusb_writes_in_flight(void)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return sumOverHandles([](const usb_dev_handle &h) { return h.writesInFlight; });
}

} // extern "C"
