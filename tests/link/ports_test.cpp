#include <gtest/gtest.h>

#include <string>

#include "link/ports.h"

namespace tsim {
namespace {

// The firmware's build reads the line speeds out of the port table: it must
// find every port's speed, in the table's order, each once.
TEST(Ports, TheFirmwaresSpeedsAreThePortsSpeeds) {
    std::string speeds;
    for (const ports::Port& p : ports::known) {
        const std::string speed = std::to_string(p.baud);
        if (("," + speeds + ",").find("," + speed + ",") != std::string::npos) continue;
        speeds += (speeds.empty() ? "" : ",") + speed;
    }
    EXPECT_EQ(speeds, TANKSIM_PORT_SPEEDS);
}

TEST(Ports, OpenAndSetupUseTheBoardsTwoPorts) {
    EXPECT_STREQ(ports::openPort.name, "COM1");
    EXPECT_EQ(ports::openPort.baud, 9600);
    EXPECT_STREQ(ports::setupPort.name, "COM3");
    EXPECT_EQ(ports::setupPort.baud, 115200);
    EXPECT_TRUE(ports::openPort.followsById);
    EXPECT_TRUE(ports::setupPort.followsById);
}

}  // namespace
}  // namespace tsim
