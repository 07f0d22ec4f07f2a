#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "link/usbdevices.h"

namespace tsim::usb {
namespace {

struct Case {
    std::uint16_t vendor, product;
    const char* description;  // what the set-up view says was found
    const char* chip;
    bool declined;
};

// The devices a classroom's boards come as: Arduino's own Unos, the clones'
// USB-serial chips, and the boards that are declined.
constexpr Case cases[] = {
    {0x2341, 0x0043, "an Uno R3", "ATmega16U2", false},
    {0x2341, 0x0001, "an Uno", "ATmega8U2", false},
    {0x2A03, 0x0043, "an Uno R3", "ATmega16U2", false},
    {0x2341, 0x0243, "an Uno R3", "ATmega16U2", false},
    {0x1A86, 0x7523, "a board with a CH340 USB chip", "CH340", false},
    {0x1A86, 0x7522, "a board with a CH340 USB chip", "CH340", false},
    {0x1A86, 0x5523, "a board with a CH341 USB chip", "CH341", false},
    {0x1A86, 0x55D4, "a board with a CH9102 USB chip", "CH9102", false},
    {0x10C4, 0xEA60, "a board with a CP2102 USB chip", "CP2102", false},
    {0x0403, 0x6001, "a board with an FT232R USB chip", "FT232R", false},
    {0x2341, 0x0069, "an Uno R4 Minima", "RA4M1", true},
    {0x2341, 0x1002, "an Uno R4 WiFi", "ESP32-S3", true},
    {0x2341, 0x0058, "a Nano Every", "SAMD11", true},
    {0x2341, 0x0036, "a Leonardo", "ATmega32U4", true},
    {0x2341, 0x8036, "a Leonardo", "ATmega32U4", true},
    {0x2341, 0x0037, "a Micro", "ATmega32U4", true},
    {0x2341, 0x8037, "a Micro", "ATmega32U4", true},
    {0x2341, 0x0042, "a Mega 2560", "ATmega16U2", true},
    {0x2341, 0x0010, "a Mega 2560", "ATmega8U2", true},
};

TEST(UsbDevices, NamesEachBoardOrChipByItsIds) {
    for (const Case& c : cases) {
        SCOPED_TRACE(idText(c.vendor, c.product));
        const KnownDevice* d = findDevice(c.vendor, c.product);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->chip, c.chip);
        EXPECT_EQ(deviceDescription(c.vendor, c.product), c.description);
        const std::string declined = declinedMessage(c.vendor, c.product);
        EXPECT_EQ(!declined.empty(), c.declined) << declined;
        if (c.declined) {
            // The board by name and its IDs, what to use instead, and that the board is untouched.
            EXPECT_EQ(declined.rfind(std::string("This is ") + c.description + " (", 0), 0u)
                << declined;
            EXPECT_NE(declined.find(idText(c.vendor, c.product)), std::string::npos);
            EXPECT_NE(declined.find("Use an Uno R3, a Nano"), std::string::npos);
            EXPECT_NE(declined.find("Nothing was written."), std::string::npos);
        }
    }
}

TEST(UsbDevices, AClonesChipNamesNoBoard) {
    for (const KnownDevice& d : knownDevices())
        if (d.family != ChipFamily::arduinoU2 && d.family != ChipFamily::board) {
            SCOPED_TRACE(d.chip);
            EXPECT_EQ(d.board, nullptr);
            EXPECT_EQ(d.declined, nullptr);
        }
}

TEST(UsbDevices, EachIdIsInTheTableOnce) {
    std::set<std::pair<int, int>> seen;
    for (const KnownDevice& d : knownDevices())
        EXPECT_TRUE(seen.insert({d.vendor, d.product}).second) << idText(d.vendor, d.product);
    EXPECT_EQ(seen.size(), knownDevices().size());
}

TEST(UsbDevices, UnknownIdsAreShownAsTheSystemsListShowThem) {
    EXPECT_EQ(findDevice(0x1A86, 0xFFFF), nullptr);
    EXPECT_EQ(findDevice(0x7523, 0x1A86), nullptr);  // vendor and product not swapped
    EXPECT_EQ(deviceDescription(0x0403, 0x00AB), "a USB serial device 0403:00AB");
    EXPECT_EQ(declinedMessage(0x0403, 0x00AB), "");
    EXPECT_EQ(driverAdvice(0x0403, 0x00AB), "");
}

TEST(UsbDevices, DriverAdviceNamesTheChipAndWhereItsDriverIs) {
    const struct {
        std::uint16_t vendor, product;
        const char* where;
    } drivers[] = {
        {0x1A86, 0x7523, "wch-ic.com"},
        {0x1A86, 0x55D4, "CH343SER"},
        {0x10C4, 0xEA60, "silabs.com"},
        {0x0403, 0x6001, "ftdichip.com"},
        {0x2341, 0x0043, "no driver on Windows 10"},
    };
    for (const auto& d : drivers) {
        const std::string advice = driverAdvice(d.vendor, d.product);
        EXPECT_EQ(advice.rfind(
                      std::string("Its USB chip, the ") + findDevice(d.vendor, d.product)->chip, 0),
                  0u)
            << advice;
        EXPECT_NE(advice.find(d.where), std::string::npos) << advice;
        EXPECT_NE(driverList().find(d.where), std::string::npos) << d.where;
    }
}

}  // namespace
}  // namespace tsim::usb
