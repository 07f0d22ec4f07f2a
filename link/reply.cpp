#include "link/reply.h"

#include "link/protocol.h"

namespace tsim {

namespace {

void appendDigit(std::string& readnum, char c) {
    if (readnum == "0") {
        readnum[0] = c;  // a leading zero gives way to the next digit
    } else if (readnum.size() < readnumLimit) {
        readnum.push_back(c);
    }
    // else: already too long to be a reading; it fails at the carriage return
}

// The value of a canonical `readnum`, or -1 when it is above largestReading.
std::int64_t convert(const std::string& readnum) {
    if (readnum.size() > 10) return -1;
    std::int64_t n = 0;
    for (char c : readnum) n = n * 10 + (c - '0');
    return n <= largestReading ? n : -1;
}

}  // namespace

int parseReply(std::string& readnum, double& vel1, std::string_view received,
               std::int64_t* reading) {
    int applied = 0;
    for (char c : received) {
        if (protocol::isDigit(c)) {
            appendDigit(readnum, c);
        } else if (c == protocol::replyEnd) {
            if (readnum.empty()) continue;  // nothing to convert
            const std::int64_t n = convert(readnum);
            if (n >= 0) {
                vel1 = readingSpeed(n);
                if (reading) *reading = n;
                ++applied;
            }
            readnum.clear();
        }
    }
    return applied;
}

}  // namespace tsim
