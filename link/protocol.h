#pragma once

// The words on the line between the program and its controller board, written
// once for both ends: the program's link, tanksim-board and the board's
// firmware.
//
// Host to board: commands in ASCII with nothing between them, so the board
// finds them in a plain byte stream ("AD1AD1Luz_ONAD1").
// Board to host: a reading in decimal digits, ended by a carriage return.
//
// Freestanding C++14: no allocation, no exceptions and nothing from a library,
// so that avr-g++ builds it for the board as it is.

namespace tsim {
namespace protocol {

// The commands.
constexpr char poll[] = "AD1";         // answer with a reading of analog input 1
constexpr char lampOn[] = "Luz_ON";    // switch the lamp on
constexpr char lampOff[] = "Luz_OFF";  // switch the lamp off

// What a command asks the board to do.
enum class Command : unsigned char { none, poll, lampOn, lampOff };

// A reading ends with this byte.
constexpr char replyEnd = '\r';

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The longest reply the board sends for a 16-bit reading: five digits and the
// end.
constexpr unsigned maxReplySize = 6;

// Writes the reply for `reading` (its decimal digits, no leading zeros, then
// replyEnd) to `out`, which holds at least maxReplySize bytes; returns how
// many bytes it wrote.
inline unsigned formatReply(unsigned short reading, char* out) {
    char digits[5];
    unsigned n = 0;
    do {
        digits[n++] = static_cast<char>('0' + reading % 10);
        reading = static_cast<unsigned short>(reading / 10);
    } while (reading != 0);
    for (unsigned k = 0; k < n; ++k) out[k] = digits[n - 1 - k];
    out[n] = replyEnd;
    return n + 1;
}

namespace detail {

struct Word {
    const char* text;
    Command command;
};
constexpr unsigned wordCount = 3;
constexpr Word words[wordCount] = {
    {poll, Command::poll}, {lampOn, Command::lampOn}, {lampOff, Command::lampOff}};

constexpr unsigned length(const char* s) {
    unsigned n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Whether the first n bytes of `a` equal the last n bytes of `b`.
constexpr bool prefixIsSuffix(const char* a, const char* b, unsigned n) {
    const unsigned lb = length(b);
    for (unsigned k = 0; k < n; ++k)
        if (a[k] != b[lb - n + k]) return false;
    return true;
}

// What lets the matcher below keep one count per word: no start of a word ends
// another word or itself (other than the whole word itself), so a byte that
// breaks a partial match can only start the word afresh, no word hides inside
// another, and a word just found leaves nothing of another behind.
constexpr bool wordsAreIndependent() {
    for (unsigned a = 0; a < wordCount; ++a)
        for (unsigned b = 0; b < wordCount; ++b)
            for (unsigned n = 1; n <= length(words[a].text) && n <= length(words[b].text); ++n)
                if (!(a == b && n == length(words[a].text))
                    && prefixIsSuffix(words[a].text, words[b].text, n))
                    return false;
    return true;
}
static_assert(wordsAreIndependent(), "the command words need a matcher with back-tracking");

}  // namespace detail

// Finds the commands in the stream of bytes from the host, one byte at a time.
// A command is recognised when the bytes since the last one recognised end
// with it, so commands back to back, commands split anywhere and commands
// after stray bytes are all found, and no byte ever makes it wait.
class CommandMatcher {
public:
    // Takes the next byte; returns the command it completes, if any.
    Command push(char c) {
        for (unsigned w = 0; w < detail::wordCount; ++w) {
            const char* word = detail::words[w].text;
            unsigned char& m = matched_[w];
            if (c == word[m]) {
                ++m;
            } else {
                m = c == word[0] ? 1 : 0;
            }
            if (word[m] == '\0') {
                reset();
                return detail::words[w].command;
            }
        }
        return Command::none;
    }

    // Forgets the bytes of a partly received command.
    void reset() {
        for (unsigned w = 0; w < detail::wordCount; ++w) matched_[w] = 0;
    }

private:
    unsigned char matched_[detail::wordCount] = {0, 0, 0};
};

}  // namespace protocol
}  // namespace tsim
