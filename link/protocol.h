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

// Whether `part`, n bytes long, occurs in `text` ending at byte `end` (exclusive).
constexpr bool endsAt(const char* text, unsigned end, const char* part, unsigned n) {
    if (n > end) return false;
    for (unsigned k = 0; k < n; ++k)
        if (text[end - n + k] != part[k]) return false;
    return true;
}

// The count the matcher keeps for `word` after `matched` bytes of it and then
// byte `c`: one more on the next byte of the word, else 1 or 0 as `c` starts
// the word afresh or not.
constexpr unsigned simpleStep(const char* word, unsigned matched, char c) {
    return c == word[matched] ? matched + 1 : c == word[0] ? 1 : 0;
}

// What the count must be: the longest start of `word` that the first `matched`
// bytes of it followed by `c` end with.
constexpr unsigned trueStep(const char* word, unsigned matched, char c) {
    char seen[64] = {};
    for (unsigned k = 0; k < matched; ++k) seen[k] = word[k];
    seen[matched] = c;
    for (unsigned n = matched + 1; n > 0; --n)
        if (endsAt(seen, matched + 1, word, n)) return n;
    return 0;
}

// Whether the matcher below, one count per word and no back-tracking, finds
// every word of `set` exactly where the host sent it, after any stray bytes:
// - each word's count restarts correctly: on a byte that breaks a partial match
//   no later start of the word is lost ("AAD" would lose "AA" in "AAAD");
// - no word occurs inside another, or it would be found inside that one
//   ("uz" in "Luz_OFF"), and no word is listed twice;
// - no start of a word, short of the whole, ends a word, or stray bytes before
//   it would complete the one word there and break the other.
// Every byte that appears in none of the words resets every count, so only
// the words' own bytes need to be tried.
template <unsigned N>
constexpr bool matcherFinds(const char* const (&set)[N]) {
    for (unsigned w = 0; w < N; ++w) {
        const char* word = set[w];
        const unsigned lw = length(word);
        if (lw == 0 || lw >= 64) return false;
        for (unsigned matched = 0; matched < lw; ++matched)
            for (unsigned v = 0; v < N; ++v)
                for (unsigned b = 0; set[v][b] != '\0'; ++b)
                    if (simpleStep(word, matched, set[v][b]) != trueStep(word, matched, set[v][b]))
                        return false;
        for (unsigned v = 0; v < N; ++v) {
            const unsigned lv = length(set[v]);
            if (v != w)
                for (unsigned end = lw; end <= lv; ++end)
                    if (endsAt(set[v], end, word, lw)) return false;
            for (unsigned n = 1; n < lw && n <= lv; ++n)
                if (endsAt(set[v], lv, word, n)) return false;
        }
    }
    return true;
}

constexpr const char* const wordTexts[wordCount] = {words[0].text, words[1].text, words[2].text};
static_assert(matcherFinds(wordTexts), "the command words need a matcher with back-tracking");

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
            m = static_cast<unsigned char>(detail::simpleStep(word, m, c));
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
