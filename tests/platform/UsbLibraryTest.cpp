#include "platform/usb/UsbLibrary.h"

#include "common/SkipOrFail.h"
#include "fakeusb/FakeUsb.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(UsbLibraryTest, LoadsTheLibraryOnTheSearchPathWithEveryEntryPoint)
{
    fakeusb::FakeUsb fake;
    if (!fake.isFake())
        VESK_SKIP_OR_FAIL("the fake libusb-0.1 is not first on LD_LIBRARY_PATH (run through ctest)");
    fake.reset();
    fake.addDevice(2, 3, 0x1a2b, 1);

    std::string error;
    auto library = platform::usb::UsbLibrary::load(&error);
    ASSERT_TRUE(library) << error;
    const platform::usb::UsbApi &api = library->api();
    api.init();
    api.findBusses();
    api.findDevices();
    usb_bus *bus = api.getBusses();
    ASSERT_NE(bus, nullptr);
    ASSERT_NE(bus->devices, nullptr);
    EXPECT_STREQ(bus->dirname, "002");
    EXPECT_STREQ(bus->devices->filename, "003");
    usb_dev_handle *handle = api.open(bus->devices);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(api.setConfiguration(handle, 1), 0);
    EXPECT_EQ(api.claimInterface(handle, 0), 0);
    char buffer[8];
    fake.setReadBlockCapMs(1);
    EXPECT_EQ(api.bulkRead(handle, 0x81, buffer, sizeof buffer, 5000), -110);
    EXPECT_EQ(api.bulkWrite(handle, 0x02, "ab", 2, 5000), 2);
    EXPECT_EQ(api.releaseInterface(handle, 0), 0);
    EXPECT_EQ(api.close(handle), 0);
    EXPECT_EQ(fake.openHandles(), 0);
    fake.reset();
}

TEST(UsbLibraryTest, ALibraryThatCannotServeIsNotAvailable)
{
    struct Case
    {
        const char *name;
        const char *library;
    };
    // libc loads but has none of the entry points.
    for (const Case &c : {Case{"missing file", "/nonexistent"}, Case{"not libusb", "libc.so.6"}}) {
        std::string error;
        EXPECT_EQ(platform::usb::UsbLibrary::load(c.library, &error), nullptr) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    setenv(platform::usb::UsbLibrary::kOverrideVariable, "/nonexistent", 1);
    EXPECT_EQ(platform::usb::UsbLibrary::load(), nullptr) << "the override is not honoured";
    unsetenv(platform::usb::UsbLibrary::kOverrideVariable);
}

} // namespace
