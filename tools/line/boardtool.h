#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

// What the programs that play the controller board share besides their line:
// their command line's common answers, stopping on a signal, and lines typed
// on standard input.

namespace tsim::tools {

// The answer to a command line before the board starts: the usage on standard
// error for a bad one (status 2), the usage for --help and `nameAndVersion`
// for --version (status 0). Returns the exit status, or -1 to go on.
int answerCommandLine(bool parsed, bool help, bool version, const char* usage,
                      const char* nameAndVersion);

// From now on SIGINT and SIGTERM ask the board to stop (stopRequested tells),
// and a program that closes its end of a pipe is no reason to die.
void stopOnSignals();
bool stopRequested();

// A board program's main: parses the command line into `Options` (with its
// `help` and `version`), answers it, and otherwise runs `Board(options)`
// until a signal stops it.
template <class Board, class Options>
int boardMain(int argc, char** argv, bool (*parse)(int, char**, Options&), const char* usage,
              const char* nameAndVersion) {
    Options options;
    const bool parsed = parse(argc, argv, options);
    if (const int status =
            answerCommandLine(parsed, options.help, options.version, usage, nameAndVersion);
        status >= 0)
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
