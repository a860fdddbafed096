#pragma once

#include <string>
#include <vector>

namespace fakeusb {

// In-process control of the fake libusb-0.1 that CTest puts first on
// LD_LIBRARY_PATH. The product loads the library by its soname; this loads
// the same copy and reaches the fake's extra functions.
class FakeUsb
{
public:
    // Loads the fake; isFake() is false when the library found is not the
    // fake (for instance the test was started outside CTest).
    FakeUsb();
    ~FakeUsb();
    FakeUsb(const FakeUsb &) = delete;
    FakeUsb &operator=(const FakeUsb &) = delete;

    bool isFake() const { return m_reset != nullptr; }

    void reset();
    void addDevice(int bus, int devnum, unsigned vendorId, unsigned productId);
    void removeDevice(int bus, int devnum);
    void queueFrame(int bus, int devnum, const std::string &bytes);
    void failNext(const char *what, int bus, int devnum);
    void holdWrites(int bus, int devnum, bool hold);
    void setReadBlockCapMs(int ms);
    // Off: no call log (calls() stays as it was) and no WRITE reports.
    void setRecording(bool on);
    std::vector<std::string> calls() const;
    // Recorded calls that start with prefix ("usb_bulk_write 001/005").
    std::vector<std::string> callsStartingWith(const std::string &prefix) const;
    int openHandles() const;
    int readsInFlight() const;
    int writesInFlight() const;

    // Completed writes on the device, counted with recording on or off.
    long writeCount(int bus, int devnum) const;
    // On every device since the last reset; cheap enough to poll in a loop.
    long totalWriteCount() const;
    // Waits (one caller at a time) until totalWriteCount() reaches atLeast,
    // at most timeoutMs; returns it.
    long waitTotalWriteCount(long atLeast, int timeoutMs) const;
    long long bytesWritten(int bus, int devnum) const;
    // The data of every completed write on the device, in order.
    std::vector<std::string> writtenPieces(int bus, int devnum) const;

private:
    void *m_library = nullptr;
    void (*m_reset)() = nullptr;
    void (*m_addDevice)(int, int, unsigned, unsigned) = nullptr;
    void (*m_removeDevice)(int, int) = nullptr;
    void (*m_queueFrame)(int, int, const char *, int) = nullptr;
    int (*m_failNext)(const char *, int, int) = nullptr;
    void (*m_holdWrites)(int, int, int) = nullptr;
    void (*m_setReadBlockCap)(int) = nullptr;
    void (*m_setRecording)(int) = nullptr;
    long (*m_writeCount)(int, int) = nullptr;
    long long (*m_bytesWritten)(int, int) = nullptr;
    long (*m_totalWriteCount)() = nullptr;
    long (*m_waitTotalWriteCount)(long, int) = nullptr;
    int (*m_callLog)(char *, int) = nullptr;
    int (*m_openHandles)() = nullptr;
    int (*m_readsInFlight)() = nullptr;
    int (*m_writesInFlight)() = nullptr;
};

} // namespace fakeusb
