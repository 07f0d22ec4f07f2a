#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsim::test {

// A plain model of how the board's replies drive the left jet, written apart
// from the parser to check it: digits make a number, a carriage return applies
// it when there was at least one digit and it is at most 2147483647, and
// anything else is ignored. The number is tracked exactly up to a cap, past
// which only "too large" matters.
class ReplyModel {
public:
    static constexpr std::uint64_t cap = 100'000'000'000ULL;  // above every 11-digit number

    void feed(std::string_view bytes) {
        for (unsigned char c : bytes) {
            if (c >= '0' && c <= '9') {
                digits_ = true;
                value_ = value_ >= cap ? cap : value_ * 10 + (c - '0');
                if (value_ > cap) value_ = cap;
            } else if (c == '\r') {
                if (digits_ && value_ <= 2147483647ULL) {
                    lastReading_ = value_;
                    ++readings_;
                }
                digits_ = false;
                value_ = 0;
            }
        }
    }

    // The speed the last applied reading gives: reading x 40 / 1024, exact.
    std::optional<double> speed() const {
        if (!lastReading_) return std::nullopt;
        return static_cast<double>(*lastReading_) * 40.0 / 1024.0;
    }
    bool pendingDigits() const { return digits_; }
    std::uint64_t pendingValue() const { return value_; }
    int readings() const { return readings_; }

private:
    bool digits_ = false;
    std::uint64_t value_ = 0;
    std::optional<std::uint64_t> lastReading_;
    int readings_ = 0;
};

// Compares the parser's state with the model's after the same bytes: `vel1`
// as the last applied reading sets it (else as it started), `readnum` bounded
// and holding the pending digits in canonical form, the same number of
// readings applied. Returns what differs, or nothing.
inline std::string mismatch(const ReplyModel& model, const std::string& readnum, double vel1,
                            double vel1Start, int applied) {
    const double expected = model.speed().value_or(vel1Start);
    if (vel1 != expected)
        return "vel1 " + std::to_string(vel1) + ", expected " + std::to_string(expected);
    if (applied != model.readings())
        return std::to_string(applied) + " readings applied, expected "
               + std::to_string(model.readings());
    if (readnum.size() > 11) return "readnum grew to " + std::to_string(readnum.size()) + " digits";
    if (!model.pendingDigits())
        return readnum.empty() ? std::string() : "readnum '" + readnum + "' should be empty";
    if (model.pendingValue() < 10'000'000'000ULL) {
        const std::string want = std::to_string(model.pendingValue());
        return readnum == want ? std::string()
                               : "readnum '" + readnum + "', expected '" + want + "'";
    }
    return readnum.size() == 11 ? std::string()
                                : "overlong readnum '" + readnum + "' not at the bound";
}

}  // namespace tsim::test
