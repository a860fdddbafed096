#include "FakeUsb.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fakeusb {

namespace {

template <typename Function>
void resolve(void *library, const char *symbol, Function &target)
{
    target = reinterpret_cast<Function>(dlsym(library, symbol));
}

std::string bytesOf(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

FakeUsb::FakeUsb()
{
    m_library = dlopen("libusb-0.1.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!m_library)
        return;
    resolve(m_library, "fakeusb_add_device", m_addDevice);
    resolve(m_library, "fakeusb_remove_device", m_removeDevice);
    resolve(m_library, "fakeusb_queue_frame", m_queueFrame);
    resolve(m_library, "fakeusb_fail_next", m_failNext);
    resolve(m_library, "fakeusb_hold_writes", m_holdWrites);
    resolve(m_library, "fakeusb_set_read_block_cap_ms", m_setReadBlockCap);
    resolve(m_library, "fakeusb_set_recording", m_setRecording);
    resolve(m_library, "fakeusb_write_count", m_writeCount);
    resolve(m_library, "fakeusb_bytes_written", m_bytesWritten);
    resolve(m_library, "fakeusb_total_write_count", m_totalWriteCount);
    resolve(m_library, "fakeusb_wait_total_write_count", m_waitTotalWriteCount);
    resolve(m_library, "fakeusb_call_log", m_callLog);
    resolve(m_library, "fakeusb_open_handles", m_openHandles);
    resolve(m_library, "fakeusb_reads_in_flight", m_readsInFlight);
    resolve(m_library, "fakeusb_writes_in_flight", m_writesInFlight);
    // Set last: isFake() only when everything else resolved too.
    if (m_addDevice && m_removeDevice && m_queueFrame && m_failNext && m_holdWrites &&
        m_setReadBlockCap && m_setRecording && m_writeCount && m_bytesWritten &&
        m_totalWriteCount && m_waitTotalWriteCount && m_callLog && m_openHandles && m_readsInFlight && m_writesInFlight)
        resolve(m_library, "fakeusb_reset", m_reset);
}

FakeUsb::~FakeUsb()
{
    if (m_library)
        dlclose(m_library);
}

void FakeUsb::reset()
{
    m_reset();
}

void FakeUsb::addDevice(int bus, int devnum, unsigned vendorId, unsigned productId)
{
    m_addDevice(bus, devnum, vendorId, productId);
}

void FakeUsb::removeDevice(int bus, int devnum)
{
    m_removeDevice(bus, devnum);
}

void FakeUsb::queueFrame(int bus, int devnum, const std::string &bytes)
{
    m_queueFrame(bus, devnum, bytes.data(), static_cast<int>(bytes.size()));
}

void FakeUsb::failNext(const char *what, int bus, int devnum)
{
    if (!m_failNext(what, bus, devnum)) {
        std::fprintf(stderr, "FakeUsb::failNext: bad kind %s or no device\n", what);
        std::abort();
    }
}

void FakeUsb::holdWrites(int bus, int devnum, bool hold)
{
    m_holdWrites(bus, devnum, hold ? 1 : 0);
}

void FakeUsb::setReadBlockCapMs(int ms)
{
    m_setReadBlockCap(ms);
}

void FakeUsb::setRecording(bool on)
{
    m_setRecording(on ? 1 : 0);
}

long FakeUsb::writeCount(int bus, int devnum) const
{
    return m_writeCount(bus, devnum);
}

long FakeUsb::totalWriteCount() const
{
    return m_totalWriteCount();
}

long FakeUsb::waitTotalWriteCount(long atLeast, int timeoutMs) const
{
    return m_waitTotalWriteCount(atLeast, timeoutMs);
}

long long FakeUsb::bytesWritten(int bus, int devnum) const
{
    return m_bytesWritten(bus, devnum);
}

std::vector<std::string> FakeUsb::calls() const
{
    const int size = m_callLog(nullptr, 0);
    std::string text(static_cast<size_t>(size) + 1, '\0');
    m_callLog(text.data(), size + 1);
    text.resize(static_cast<size_t>(size));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> FakeUsb::callsStartingWith(const std::string &prefix) const
{
    std::vector<std::string> matching;
    for (const std::string &call : calls()) {
        if (call.compare(0, prefix.size(), prefix) == 0)
            matching.push_back(call);
    }
    return matching;
}

int FakeUsb::openHandles() const
{
    return m_openHandles();
}

int FakeUsb::readsInFlight() const
{
    return m_readsInFlight();
}

int FakeUsb::writesInFlight() const
{
    return m_writesInFlight();
}

std::vector<std::string> FakeUsb::writtenPieces(int bus, int devnum) const
{
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "usb_bulk_write %03d/%03d ", bus, devnum);
    std::vector<std::string> pieces;
    for (const std::string &call : callsStartingWith(prefix)) {
        const size_t data = call.find(" data=");
        const size_t size = call.find(" size=");
        const size_t result = call.find(" result=");
        if (data == std::string::npos || size == std::string::npos || result == std::string::npos)
            continue;
        if (std::stoi(call.substr(size + 6)) != std::stoi(call.substr(result + 8)))
            continue;
        pieces.push_back(bytesOf(call.substr(data + 6)));
    }
    return pieces;
}

} // namespace fakeusb
