// The command line the board programs share: their common options taken
// here, the rest handed to the program's own parser.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/boardcommon/boardtool.h"

namespace tsim {
namespace {

// Adds one option to the common ones, standing in for a board program with options of its own.
struct Options : tools::CommonOptions {
    std::string own;  // --own VALUE
};

// Gives false both for an option it does not know and for its own option without a value. The
// cases "--bogus" and "--own" show that either one makes the whole parse fail.
bool takeOwn(std::string_view option, tools::Arguments& args, Options& o) {
    if (option != "--own") return false;
    const char* v = args.value();
    if (!v) return false;
    // Copied into a string, because the words the pointer refers to are gone once `parse` returns.
    o.own = v;
    return true;
}

struct Parsed {
    bool ok = false;
    Options options;
};

Parsed parse(std::vector<std::string> words) {
    // The first word of a command line is the program's name, so the options start at index 1.
    words.insert(words.begin(), "program");
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must not be changed or moved until
    // parsing is done.
    for (std::string& w : words) argv.push_back(w.data());
    Parsed p;
    p.ok = tools::parseCommandLine<Options>(static_cast<int>(argv.size()), argv.data(), takeOwn,
                                            p.options);
    return p;
}

TEST(BoardCommandLine, TakesTheSharedOptionsAndHandsOnTheRest) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
        bool fromStdin;
        const char* link;
        bool help;
        bool version;
        const char* own;
    };
    // The expected options are listed in the order of the fields of `Case`. Rows with `ok` false
    // fill the rest with placeholders.
    for (const Case& c : {
             Case{{}, true, false, "", false, false, ""},
             Case{{"--stdin", "--link", "/tmp/b"}, true, true, "/tmp/b", false, false, ""},
             Case{{"--own", "x", "--stdin"}, true, true, "", false, false, "x"},
             // A value is the next word, whatever it looks like.
             Case{{"--own", "--stdin"}, true, false, "", false, false, "--stdin"},
             Case{{"--link", "--own"}, true, false, "--own", false, false, ""},
             Case{{"-h"}, true, false, "", true, false, ""},
             Case{{"--help", "--version"}, true, false, "", true, true, ""},
             Case{{"--link"}, false, false, "", false, false, ""},
             Case{{"--link", ""}, false, false, "", false, false, ""},
             Case{{"--own"}, false, false, "", false, false, ""},
             Case{{"--bogus"}, false, false, "", false, false, ""},
             Case{{"stdin"}, false, false, "", false, false, ""},
         }) {
        std::string all;
        for (const std::string& w : c.words) all += w + " ";
        SCOPED_TRACE(all);
        const Parsed p = parse(c.words);
        ASSERT_EQ(p.ok, c.ok);
        // After a failed parse the options are not compared, so a half-filled result is allowed.
        if (!c.ok) continue;
        EXPECT_EQ(p.options.fromStdin, c.fromStdin);
        EXPECT_EQ(p.options.link, c.link);
        EXPECT_EQ(p.options.help, c.help);
        EXPECT_EQ(p.options.version, c.version);
        EXPECT_EQ(p.options.own, c.own);
    }
}

}  // namespace
}  // namespace tsim
