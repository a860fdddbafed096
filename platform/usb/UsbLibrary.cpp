#include "platform/usb/UsbLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

namespace platform::usb {

namespace {

template <typename Function>
bool resolve(void *handle, const char *symbol, Function &target, std::string *error)
{
    void *address = dlsym(handle, symbol);
    if (!address) {
        if (error)
            *error = std::string("missing entry point ") + symbol;
        return false;
    }
    target = reinterpret_cast<Function>(address);
    return true;
}

} // namespace

std::unique_ptr<UsbLibrary> UsbLibrary::load(std::string *error)
{
    const char *override = std::getenv(kOverrideVariable);
    return load(override && *override ? override : kDefaultName, error);
}

std::unique_ptr<UsbLibrary> UsbLibrary::load(const std::string &name, std::string *error)
{
    // RTLD_LOCAL: the library's names must not satisfy anyone else's lookups.
    void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char *reason = dlerror();
            *error = reason ? reason : "cannot load " + name;
        }
        return nullptr;
    }
    UsbApi api{};
    const bool complete = resolve(handle, "usb_init", api.init, error) &&
                          resolve(handle, "usb_find_busses", api.findBusses, error) &&
                          resolve(handle, "usb_find_devices", api.findDevices, error) &&
                          resolve(handle, "usb_get_busses", api.getBusses, error) &&
                          resolve(handle, "usb_open", api.open, error) &&
                          resolve(handle, "usb_set_configuration", api.setConfiguration, error) &&
                          resolve(handle, "usb_claim_interface", api.claimInterface, error) &&
                          resolve(handle, "usb_release_interface", api.releaseInterface, error) &&
                          resolve(handle, "usb_close", api.close, error) &&
                          resolve(handle, "usb_bulk_read", api.bulkRead, error) &&
                          resolve(handle, "usb_bulk_write", api.bulkWrite, error);
    if (!complete) {
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<UsbLibrary>(new UsbLibrary(handle, api));
}

UsbLibrary::~UsbLibrary()
{
    dlclose(m_handle);
}

} // namespace platform::usb
