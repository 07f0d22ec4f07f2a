#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/reply.h"
#include "reply_model.h"

namespace tsim {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> events;  // deliveries, in order
    double vel1;                      // left jet speed afterwards (starting from 7)
    const char* readnum;              // digits still pending afterwards
};

class ReplyCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyCases, DriveTheLeftJet) {
    const Case& c = GetParam();
    std::string readnum;
    double vel1 = 7;
    for (const std::string& e : c.events) parseReply(readnum, vel1, e);
    EXPECT_EQ(vel1, c.vel1);
    EXPECT_EQ(readnum, c.readnum);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyCases,
    ::testing::Values(
        Case{"half", {"512\r"}, 20, ""}, Case{"below_top", {"1023\r"}, 39.9609375, ""},
        Case{"top", {"1024\r"}, 40, ""}, Case{"zero", {"0\r"}, 0, ""},
        Case{"split_across_events", {"5", "12\r\n"}, 20, ""},
        Case{"two_in_one_event", {"100\r200\r"}, 7.8125, ""},
        Case{"stray_characters", {"5 1x2\r"}, 20, ""},
        Case{"sign_ignored", {"-5\r"}, 0.1953125, ""},
        Case{"point_ignored", {"3.7\r"}, 1.4453125, ""},
        Case{"line_feed_first", {"\n512\r"}, 20, ""}, Case{"pending_digits", {"51"}, 7, "51"},
        Case{"leading_zeros", {"000000000000000000000512\r"}, 20, ""},
        Case{"zeros_only", {"0000", "000\r"}, 0, ""}, Case{"zeros_pending", {"0000"}, 7, "0"},
        // The largest reading, and its neighbours around the 32-bit product.
        Case{"largest", {"2147483647\r"}, 2147483647.0 * 40 / 1024, ""},
        Case{"product_past_32_bits", {"53687092\r"}, 2097152.03125, ""},
        // A carriage return with nothing to convert changes nothing, and the
        // rest of the delivery is still parsed.
        Case{"empty_return", {"\r512\r"}, 20, ""}, Case{"lone_return", {"\r\n"}, 7, ""},
        // A number above the largest reading is dropped, and parsing goes on
        // after it.
        Case{"above_largest", {"2147483648\r"}, 7, ""},
        Case{"above_largest_then_valid", {"2147483648\r512\r"}, 20, ""},
        Case{"eleven_digits_then_valid", {"99999999999\r", "1024\r"}, 40, ""},
        Case{"overlong_split",
             {std::string(5000, '9'), std::string(5000, '1'), "\r3\r"},
             0.1171875,
             ""},
        Case{"overlong_pending", {std::string(100000, '7')}, 7, "77777777777"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reply, EveryReadingConvertsExactly) {
    // reading x 40 / 1024 = reading x 5 / 128, so 128 consecutive readings step
    // through every fraction; check them at the bottom and the top of the range.
    for (std::int64_t base : {std::int64_t{0}, largestReading - 255}) {
        for (std::int64_t r = base; r < base + 256; ++r) {
            std::string readnum;
            double vel1 = -1;
            ASSERT_EQ(parseReply(readnum, vel1, std::to_string(r) + "\r"), 1);
            const std::int64_t fifths = r * 5;  // exact speed = fifths / 128
            EXPECT_EQ(vel1 * 128, static_cast<double>(fifths)) << r;
        }
    }
}

TEST(Reply, CountsAppliedReadings) {
    std::string readnum;
    double vel1 = 0;
    EXPECT_EQ(parseReply(readnum, vel1, "1\r\r2\r99999999999\r3"), 2);
    EXPECT_EQ(readnum, "3");
}

// Deliveries of random bytes, biased towards digits and carriage returns and
// split at random points, checked against the plain model after each one.
TEST(Reply, AgreesWithTheModelOnRandomStreams) {
    std::mt19937_64 gen(20240601);
    const std::string alphabet = "0123456789\r\r\r\n x-.";
    std::uniform_int_distribution<int> pick(0, 255);
    for (int stream = 0; stream < 2000; ++stream) {
        std::string readnum;
        double vel1 = 11;
        test::ReplyModel model;
        int applied = 0;
        const int deliveries = 1 + static_cast<int>(gen() % 20);
        // Some streams carry long runs of digits to reach the bound.
        const int longRun = stream % 5 == 0 ? 12 + static_cast<int>(gen() % 30) : 0;
        for (int d = 0; d < deliveries; ++d) {
            std::string bytes;
            const int len = static_cast<int>(gen() % 24);
            for (int k = 0; k < len; ++k) {
                const int roll = pick(gen);
                if (roll < 16)
                    bytes.push_back(static_cast<char>(pick(gen)));  // any byte
                else if (roll < 24 && longRun)
                    bytes.append(static_cast<std::size_t>(longRun),
                                 static_cast<char>('1' + roll % 9));
                else
                    bytes.push_back(alphabet[static_cast<std::size_t>(roll) % alphabet.size()]);
            }
            applied += parseReply(readnum, vel1, bytes);
            model.feed(bytes);
            const std::string diff = test::mismatch(model, readnum, vel1, 11, applied);
            ASSERT_EQ(diff, "") << "stream " << stream << ", delivery " << d;
        }
    }
}

}  // namespace
}  // namespace tsim
