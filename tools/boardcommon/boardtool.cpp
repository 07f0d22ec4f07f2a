/*
 * Carries out the steps of a board program's main: shared options are told apart from a program's
 * own, the command line is answered with an exit status or -1, and signals then set a flag to be
 * polled. Report remembers what it last printed and skips repeats, and InputLines joins raw reads
 * into whole lines.
 */
#include "tools/boardcommon/boardtool.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace tsim::tools {

namespace {

volatile std::sig_atomic_t stopSignalled = 0;
void onSignal(int) { stopSignalled = 1; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

Taken takeCommonOption(std::string_view option, Arguments& args, CommonOptions& options) {
    if (option == "--stdin") {
        options.fromStdin = true;
    } else if (option == "--link") {
        const char* path = args.value();
        // An empty path is refused like a missing one, since an empty `link` in the options cannot
        // be told from none given.
        if (!path || !*path) return Taken::bad;
        options.link = path;
    } else if (option == "-h" || option == "--help") {
        options.help = true;
    } else if (option == "--version") {
        options.version = true;
    } else {
        return Taken::no;
    }
    return Taken::yes;
}

int answerCommandLine(bool parsed, const CommonOptions& options, const std::string& usage,
                      const char* nameAndVersion) {
    if (!parsed) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts(nameAndVersion);
        return 0;
    }
    return -1;
}

void stopOnSignals() {
    // The zeroed flags leave out SA_RESTART, so a signal interrupts a blocking read with EINTR
    // instead of the call being resumed.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return stopSignalled != 0; }

void Report::lamp(bool on) {
    // An unknown lamp, -1, matches neither state, so the first report is printed even when it says
    // off.
    if (lamp_ == (on ? 1 : 0)) return;
    lamp_ = on ? 1 : 0;
    std::printf("lamp %s\n", on ? "on" : "off");
    std::fflush(stdout);
}

void Report::printCount() {
    if (count_ == printed_) return;
    printed_ = count_;
    std::printf("%s %lld\n", counted_, count_);
    std::fflush(stdout);
}

bool InputLines::read(const std::function<void(std::string_view)>& take) {
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;
         pending_.erase(0, nl + 1)) {
        // `text` points into `pending_`, so it is valid only until `take` returns and the line is
        // erased. From "ab\ncd", `take` gets "ab" while "cd" waits for the next read.
        const std::string_view text = trim(std::string_view(pending_).substr(0, nl));
        if (!text.empty()) take(text);
    }
    return true;
}

}  // namespace tsim::tools
