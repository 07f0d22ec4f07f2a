/*
 * Checks how commands are found in a byte stream, and that the replies formatted for the board are
 * read back correctly by the program's parser. Streams with a known answer are fed piece by piece
 * to one matcher, and random streams are compared byte by byte with a simple rule that looks at
 * the end of what has arrived. The guard on the choice of command words is checked at compile time
 * for the real words, then at run time with sets that fit and sets that do not. The reply test
 * formats each 16-bit reading and parses it again.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "link/protocol.h"
#include "link/reply.h"

namespace tsim {
namespace {

using protocol::Command;

// What the matcher makes of a byte stream, one letter per command found:
// P a poll, N lamp on, F lamp off.
std::string actions(protocol::CommandMatcher& m, const std::string& bytes) {
    std::string found;
    for (char c : bytes) {
        // The matcher keeps its partial match between pushes, so a second call with the same
        // matcher carries on where the first one stopped.
        switch (m.push(c)) {
            case Command::poll: found += 'P'; break;
            case Command::lampOn: found += 'N'; break;
            case Command::lampOff: found += 'F'; break;
            case Command::none: break;
        }
    }
    return found;
}

struct MatchCase {
    const char* name;
    std::vector<std::string> pieces;  // delivered one after another
    const char* actions;
};

class Matcher : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matcher, FindsTheCommandsInTheStream) {
    protocol::CommandMatcher m;
    std::string found;
    // One matcher takes all the pieces, so a command may start in one and end in another: Luz_O,
    // NAD, 1Luz_, OFF gives N, P and F.
    for (const std::string& piece : GetParam().pieces) found += actions(m, piece);
    EXPECT_EQ(found, GetParam().actions);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Matcher,
    ::testing::Values(
        MatchCase{"each_command", {"AD1", "Luz_ON", "Luz_OFF"}, "PNF"},
        MatchCase{"back_to_back", {"AD1AD1Luz_ONAD1AD1Luz_OFFAD1"}, "PPNPPFP"},
        MatchCase{"split_at_every_byte", {"A", "D", "1", "L", "u", "z", "_", "O", "F", "F"}, "PF"},
        MatchCase{"split_mid_word", {"Luz_O", "NAD", "1Luz_", "OFF"}, "NPF"},
        MatchCase{"garbage_around", {"\r\n xyz AD1 \xff\x01 Luz_ON--"}, "PN"},
        MatchCase{"restart_inside_a_word", {"AAD1", "ADAD1", "LLuz_ON", "Luz_Luz_OFF"}, "PPNF"},
        MatchCase{"broken_words", {"AD2", "Luz_OF", "Luz_X", "ad1", "A D1", "Luz-ON"}, ""},
        // A lamp word cut short by a poll: the poll counts, the cut word not.
        MatchCase{"cut_by_a_poll", {"Luz_OAD1", "FF"}, "P"},
        MatchCase{"on_then_off_shares_a_prefix", {"Luz_ONLuz_OFFLuz_ON"}, "NFN"},
        MatchCase{"long_garbage_then_poll", {std::string(5000, 'L'), "AD1"}, "P"},
        MatchCase{"nothing", {""}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The guard that keeps the words fit for the matcher: it accepts the real
// words and turns down every set the matcher would get wrong.
constexpr const char* realWords[] = {protocol::poll, protocol::lampOn, protocol::lampOff};
static_assert(protocol::detail::matcherFinds(realWords), "the commands");
// The stream AAAD ends with AAD, but a matcher that answers the third A by starting over with one
// matched byte would next want another A and miss the D. The word uz lies inside Luz_OFF, so
// finding it would use up the start of the longer word.
constexpr const char* badWords[] = {"AAD", "uz", "Luz_OFF"};
static_assert(!protocol::detail::matcherFinds(badWords), "AAD restarts wrongly, uz hides");

TEST(MatcherGuard, TurnsDownEverySetTheMatcherGetsWrong) {
    struct Row {
        const char* name;
        std::vector<const char*> words;
        bool fits;
    };
    const Row rows[] = {
        {"the commands", {"AD1", "Luz_ON", "Luz_OFF"}, true},
        {"the commands and a stranger", {"AD1", "Luz_ON", "Luz_OFF", "XYZ"}, true},
        {"a start repeated inside the word (ABCAB)", {"ABCA1"}, false},
        {"a restart inside the word (AAAD)", {"AAD"}, false},
        {"a restart two bytes in (ABAC after ABAB)", {"ABAC"}, false},
        {"a word inside another", {"uz", "Luz_OFF"}, false},
        {"a word at the end of another", {"OFF", "Luz_OFF"}, false},
        {"a word at the start of another", {"Luz_", "Luz_OFF"}, false},
        {"a word twice", {"AD1", "AD1"}, false},
        {"a word's start ends another", {"XAB", "ABC"}, false},
        {"a word's start ends itself", {"ABAB"}, false},
        {"a restart past a word's own start, a word inside another",
         {"AAD", "uz", "Luz_OFF"},
         false},
        {"an empty word", {"AD1", ""}, false},
    };
    for (const Row& r : rows) {
        bool fits = false;
        // The words are copied into a plain array for the guard. An array's length must be a
        // constant, while a vector's is known only at run time, hence one case for each size.
        switch (r.words.size()) {
            case 1: {
                const char* const set[] = {r.words[0]};
                fits = protocol::detail::matcherFinds(set);
                break;
            }
            case 2: {
                const char* const set[] = {r.words[0], r.words[1]};
                fits = protocol::detail::matcherFinds(set);
                break;
            }
            case 3: {
                const char* const set[] = {r.words[0], r.words[1], r.words[2]};
                fits = protocol::detail::matcherFinds(set);
                break;
            }
            // Reads four words, so a row must hold one to four: a fifth would go unchecked, and an
            // empty row would be read past its end.
            default: {
                const char* const set[] = {r.words[0], r.words[1], r.words[2], r.words[3]};
                fits = protocol::detail::matcherFinds(set);
            }
        }
        EXPECT_EQ(fits, r.fits) << r.name;
    }
}

// The matcher against the plain rule it stands for, on streams made of the
// commands' own bytes and one stray byte: a command is found when the bytes
// since the last one found end with it.
TEST(Matcher, AgreesWithThePlainRuleOnRandomStreams) {
    // A letter that occurs twice in the words, such as L, is drawn twice as often as one that
    // occurs once. The x belongs to no command and breaks a partial one.
    const std::string letters =
        std::string(protocol::poll) + protocol::lampOn + protocol::lampOff + "x";
    // The seed is fixed and the C++ standard defines this generator's sequence, so the stream and
    // byte numbers of a failure lead to the same place on the next run.
    std::mt19937 random(20261215);
    for (int stream = 0; stream < 2000; ++stream) {
        protocol::CommandMatcher m;
        std::string sinceLast;
        for (int k = 0; k < 200; ++k) {
            const char c = letters[random() % letters.size()];
            sinceLast += c;
            auto endsWith = [&](std::string_view word) {
                return sinceLast.size() >= word.size()
                       && sinceLast.compare(sinceLast.size() - word.size(), word.size(), word) == 0;
            };
            Command expected = Command::none;
            // At most one of the three can hold, since no command ends with another, so the order
            // of these checks does not matter.
            if (endsWith(protocol::poll)) expected = Command::poll;
            if (endsWith(protocol::lampOn)) expected = Command::lampOn;
            if (endsWith(protocol::lampOff)) expected = Command::lampOff;
            // A found command uses up its bytes, so they cannot count towards the next one.
            if (expected != Command::none) sinceLast.clear();
            // Stops at the first difference, because from there on the two sides may remember
            // different bytes.
            ASSERT_EQ(m.push(c), expected) << "stream " << stream << " byte " << k;
        }
    }
}

TEST(Matcher, ResetForgetsAPartialCommand) {
    protocol::CommandMatcher m;
    EXPECT_EQ(actions(m, "AD"), "");
    m.reset();
    // If AD were still remembered, this byte would complete a poll.
    EXPECT_EQ(actions(m, "1"), "");
    EXPECT_EQ(actions(m, "AD1"), "P");
}

TEST(Matcher, EveryByteValueIsTaken) {
    protocol::CommandMatcher m;
    std::string all;
    // The values rise by one, so no command hides in the run: A is followed by B, not D. The poll
    // after both runs shows that the matcher still works.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(actions(m, all + all + "AD1"), "P");
}

// The reply the board sends for a reading, and what the program makes of it.
TEST(Reply, FormatsEveryReadingAsTheProgramParsesIt) {
    struct Case {
        unsigned short reading;
        const char* bytes;
    };
    for (const Case& c : {Case{0, "0\r"}, Case{7, "7\r"}, Case{512, "512\r"}, Case{1023, "1023\r"},
                          Case{10000, "10000\r"}, Case{65535, "65535\r"}}) {
        char out[protocol::maxReplySize];
        const unsigned n = protocol::formatReply(c.reading, out);
        // The text is built from the returned length, so the check does not rely on a terminating
        // zero in the buffer.
        EXPECT_EQ(std::string(out, n), c.bytes);
    }
    // The counter is wider than the reading: a 16-bit one would wrap from 65535 to 0 and the loop
    // would not end.
    for (unsigned r = 0; r <= 65535; ++r) {
        char out[protocol::maxReplySize];
        const unsigned n = protocol::formatReply(static_cast<unsigned short>(r), out);
        std::string readnum;
        // Starts at a speed that no reading gives, so a reply that was not applied shows up even
        // for reading 0.
        double vel1 = -1;
        ASSERT_EQ(parseReply(readnum, vel1, std::string_view(out, n)), 1) << r;
        ASSERT_EQ(vel1, model::readingSpeed(r)) << r;
        // Digits left over here would run into the number of the next reply.
        ASSERT_TRUE(readnum.empty());
    }
}

}  // namespace
}  // namespace tsim
