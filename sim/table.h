#pragma once

// The table of a run as CSV text (RFC 4180): its metadata lines, the header
// row and one row per measured frame, in the one number format every face and
// tool writes, so that the same settings and seed give the same bytes.
//
// Lines end with CR LF. A field is quoted only where it holds the separator,
// a double quote, a CR or an LF; a quote inside is doubled. Numbers are the
// shortest text that reads back to the same double, with no locale: "0.5",
// "1e-07", "40"; with a decimal comma "0,5". A NaN is an empty field.

#include <cstdint>
#include <string>
#include <string_view>

#include "link/ports.h"
#include "sim/quantities.h"

namespace tsim {

struct CsvFormat {
    char separator = ',';  // ',', ';' or '\t'
    char decimal = '.';    // '.' or ','
};

// Whether `f` is one the table is written in: a comma, a semicolon or a tab
// between fields, a dot or a comma as the decimal mark, and never a comma for
// both.
bool validCsvFormat(CsvFormat f);

// The settings a run started from, as its metadata lines give them.
struct RunFacts {
    int viscosity = 0;  // slider positions
    int left = 0;
    int right = 0;
    bool heater = false;
    std::uint64_t seed = 0;
    long firmwareBaud = ports::openPort.baud;  // the line speed of the board's firmware
};

// Appends `value` as the table writes a number: nothing for a NaN.
void appendCsvNumber(std::string& out, double value, char decimal);
// Appends `text` as one field, quoted if it needs to be.
void appendCsvField(std::string& out, std::string_view text, char separator);

// Appends the common metadata lines, "key<separator>value" each: viscosity,
// left, right, heater, seed, version (the program's), firmware_baud.
void appendCsvMetadata(std::string& out, const RunFacts& run, CsvFormat f);
// Appends the header row, "name (unit)" per column.
void appendCsvHeader(std::string& out, CsvFormat f);
// Appends one data row of the values of every column.
void appendCsvRow(std::string& out, const double* values, CsvFormat f);

}  // namespace tsim
