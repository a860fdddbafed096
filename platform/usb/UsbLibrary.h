#pragma once

#include <usb.h>

#include <memory>
#include <string>

namespace platform::usb {

// The libusb-0.1 entry points the USB agent uses. The library is loaded at
// run time so that a machine without it still runs the server (without USB);
// usb.h is included for its types only.
struct UsbApi
{
    void (*init)();
    int (*findBusses)();
    int (*findDevices)();
    usb_bus *(*getBusses)();
    usb_dev_handle *(*open)(struct usb_device *device);
    int (*setConfiguration)(usb_dev_handle *handle, int configuration);
    int (*claimInterface)(usb_dev_handle *handle, int interface);
    int (*releaseInterface)(usb_dev_handle *handle, int interface);
    int (*close)(usb_dev_handle *handle);
    int (*bulkRead)(usb_dev_handle *handle, int endpoint, char *bytes, int size, int timeoutMs);
    int (*bulkWrite)(usb_dev_handle *handle, int endpoint, const char *bytes, int size,
                     int timeoutMs);
};

// One loaded copy of libusb-0.1 with every entry point resolved; unloaded
// when this object goes, so its owner keeps it until every thread that calls
// into it has ended.
class UsbLibrary
{
public:
    static constexpr const char *kDefaultName = "libusb-0.1.so.4";
    // Environment variable naming another library (a path or a soname).
    static constexpr const char *kOverrideVariable = "VESK_USB_LIBRARY";

    // Loads the library that kOverrideVariable names, else kDefaultName.
    // Null when it cannot be loaded or lacks one of the entry points; error
    // (when given) says why.
    static std::unique_ptr<UsbLibrary> load(std::string *error = nullptr);
    static std::unique_ptr<UsbLibrary> load(const std::string &name, std::string *error = nullptr);

    ~UsbLibrary();
    UsbLibrary(const UsbLibrary &) = delete;
    UsbLibrary &operator=(const UsbLibrary &) = delete;

    const UsbApi &api() const { return m_api; }

private:
    UsbLibrary(void *handle, const UsbApi &api) : m_handle(handle), m_api(api) {}

    void *m_handle;
    UsbApi m_api;
};

} // namespace platform::usb
