#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// What the programs that play the controller board share besides their line:
// their main, with the options they all take, stopping on a signal, and lines
// typed on standard input.

namespace tsim::tools {

// The options every board program takes. What it reads on standard input
// with --stdin is its own.
struct CommonOptions {
    bool fromStdin = false;  // --stdin
    std::string link;        // --link PATH
    bool help = false;       // -h, --help
    bool version = false;    // --version
};

// The help's lines for the shared options other than --stdin, which each
// program describes itself.
inline constexpr const char* commonOptionsHelp =
    "  --link PATH      also make PATH a symbolic link to the device, so that a\n"
    "                   restarted board keeps the same name\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n";

// The words of a command line after the program's name, one at a time.
class Arguments {
public:
    Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool done() const { return next_ >= argc_; }
    std::string_view take() { return argv_[next_++]; }
    // The word after an option, as its value; null when there is none.
    const char* value() { return next_ < argc_ ? argv_[next_++] : nullptr; }

private:
    int argc_;
    char** argv_;
    int next_ = 1;
};

// Takes `option` if it is a shared one, with its value from `args`.
enum class Taken { no, yes, bad };
Taken takeCommonOption(std::string_view option, Arguments& args, CommonOptions& options);

// A program's own options: takes `option` (and its value from `args`) into
// `options`; false for an option it does not know or a bad value.
template <class Options>
using OwnOption = bool (*)(std::string_view option, Arguments& args, Options& options);

// Reads the command line into `options`, the shared options first.
template <class Options>
bool parseCommandLine(int argc, char** argv, OwnOption<Options> own, Options& options) {
    Arguments args(argc, argv);
    while (!args.done()) {
        const std::string_view option = args.take();
        const Taken taken = takeCommonOption(option, args, options);
        if (taken == Taken::bad || (taken == Taken::no && !own(option, args, options)))
            return false;
    }
    return true;
}

// The answer to a command line before the board starts: the usage on standard
// error for a bad one (status 2), the usage for --help and `nameAndVersion`
// for --version (status 0). Returns the exit status, or -1 to go on.
int answerCommandLine(bool parsed, const CommonOptions& options, const std::string& usage,
                      const char* nameAndVersion);

// From now on SIGINT and SIGTERM ask the board to stop (stopRequested tells),
// and a program that closes its end of a pipe is no reason to die.
void stopOnSignals();
bool stopRequested();

// A board program's main: parses the command line into `Options` (the shared
// options and the program's own, which `valid`, when given, checks together),
// answers it, and otherwise runs `Board(options)` until a signal stops it.
// The usage is `usageHead`, which ends with the program's own options, the
// shared options' lines, then `usageTail`.
template <class Board, class Options>
int boardMain(int argc, char** argv, OwnOption<Options> own, bool (*valid)(const Options&),
              const char* usageHead, const char* usageTail, const char* nameAndVersion) {
    static_assert(std::is_base_of_v<CommonOptions, Options>, "the shared options come first");
    Options options;
    const bool parsed = parseCommandLine(argc, argv, own, options) && (!valid || valid(options));
    const std::string usage = std::string(usageHead) + commonOptionsHelp + usageTail;
    if (const int status = answerCommandLine(parsed, options, usage, nameAndVersion); status >= 0)
        return status;
    stopOnSignals();
    return Board(std::move(options)).run();
}

// What the board prints of itself on standard output, each line as it
// happens: its lamp ("lamp on", "lamp off") whenever the lamp changes, and a
// count ("polls N") when asked and the count has changed since.
class Report {
public:
    // `lampOff`: the lamp is known to be off at the start.
    explicit Report(const char* counted, bool lampOff = false)
        : counted_(counted), lamp_(lampOff ? 0 : -1) {}
    void lamp(bool on);
    void count() { ++count_; }
    long long counted() const { return count_; }
    void printCount();

private:
    const char* counted_;
    long long count_ = 0;
    long long printed_ = 0;
    int lamp_;  // 1 on, 0 off, -1 not known yet
};

// The lines typed on standard input, one at a time, without their ends and
// the blanks around them; empty lines are skipped.
class InputLines {
public:
    // Reads what standard input has and hands each whole line to `take`.
    // Returns false once the input has ended.
    bool read(const std::function<void(std::string_view)>& take);

private:
    std::string pending_;
};

}  // namespace tsim::tools
