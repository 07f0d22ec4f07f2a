#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "solver/reading.h"

namespace tsim {

// The controller board answers a poll with a reading in decimal digits ended
// by a carriage return; every other byte is ignored wherever it occurs, and the
// digits of one reading may arrive in several pieces.
//
// `readnum` holds the digits received and not yet converted. It is kept in a
// canonical, bounded form: leading zeros are dropped (a run of zeros is kept as
// a single "0", so "0" and "007" still parse), and it never holds more than
// readnumLimit digits. Eleven significant digits already exceed the largest
// reading, so once that many have arrived further digits are dropped and the
// reading fails at its carriage return.
inline constexpr std::size_t readnumLimit = 11;

// The largest reading the board may send: the top of the 32-bit signed range.
inline constexpr std::int64_t largestReading = 2147483647;

using model::readingSpeed;

// Parses the bytes of one delivery. A digit joins `readnum`; a carriage return
// converts it, sets `vel1` to the reading's speed and empties `readnum`. A
// carriage return with no digits before it, or after a number above
// largestReading, leaves `vel1` as it is, empties `readnum` and parsing goes on
// with the following bytes. Returns how many readings were applied; the last
// of them goes to `reading` when one is given.
int parseReply(std::string& readnum, double& vel1, std::string_view received,
               std::int64_t* reading = nullptr);

}  // namespace tsim
