#pragma once

// What the fake libusb-0.1 (libusb-0.1.so.4 of tests/fakeusb) exports beside
// the library's own functions, for tests that drive it in-process. Resolve
// them with dlsym on the loaded fake (FakeUsb does that).
extern "C" {
// Forgets every device, record, handle and recorded call. Only while nothing
// uses the library.
void fakeusb_reset(void);
void fakeusb_add_device(int bus, int devnum, unsigned vendorId, unsigned productId);
// Pending and later reads and writes on the device's handles fail with -19.
void fakeusb_remove_device(int bus, int devnum);
// One bulk read returns exactly these bytes.
void fakeusb_queue_frame(int bus, int devnum, const char *bytes, int size);
// The next call of one kind for the device fails: "open" (NULL), "config"
// and "claim" (-1), "write" (-1). Returns 0 for an unknown kind.
int fakeusb_fail_next(const char *what, int bus, int devnum);
// While held, writes to the device block (the write that is blocked
// completes on release).
void fakeusb_hold_writes(int bus, int devnum, int hold);
// An idle read blocks for the time-out it was given, but at most this long
// (initially $FAKEUSB_READ_BLOCK_CAP_MS),
// before it returns -110; keeps shut-down short in tests. 0: no cap.
void fakeusb_set_read_block_cap_ms(int ms);
// Off (on after load and after fakeusb_reset): calls are neither logged nor
// reported as WRITE on the control socket, so that the fake costs little in
// benchmarks. The counters below keep counting.
void fakeusb_set_recording(int on);
// Completed writes (result == size) on the device and their bytes, whether
// recording is on or off; 0 for a device that is not there.
long fakeusb_write_count(int bus, int devnum);
long long fakeusb_bytes_written(int bus, int devnum);
// Completed writes on every device since the last reset. Read without the
// fake's lock, so that a benchmark polling it holds up no transfer.
long fakeusb_total_write_count(void);
// Waits until that total reaches atLeast, at most timeoutMs; returns the
// total. One waiter at a time; the writes take no shared lock for it until
// the total gets there.
long fakeusb_wait_total_write_count(long atLeast, int timeoutMs);
// The recorded calls, one per line ("usb_bulk_read 001/005 ep=0x81
// size=1024 timeout=5000 result=-110"), into buffer (NUL-terminated when it
// fits). Returns the full length.
int fakeusb_call_log(char *buffer, int size);
int fakeusb_open_handles(void);
int fakeusb_reads_in_flight(void);
int fakeusb_writes_in_flight(void);
}
