#include "sim/table.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "version.h"

namespace tsim {

namespace {

constexpr std::string_view lineEnd = "\r\n";

void appendLine(std::string& out, std::string_view key, std::string_view value, char separator) {
    appendCsvField(out, key, separator);
    out += separator;
    appendCsvField(out, value, separator);
    out += lineEnd;
}

template <class Int>
void appendLine(std::string& out, std::string_view key, Int value, char separator) {
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    appendLine(out, key, std::string_view(text, static_cast<std::size_t>(end - text)), separator);
}

}  // namespace

bool validCsvFormat(CsvFormat f) {
    const bool separator = f.separator == ',' || f.separator == ';' || f.separator == '\t';
    const bool decimal = f.decimal == '.' || f.decimal == ',';
    return separator && decimal && !(f.separator == ',' && f.decimal == ',');
}

void appendCsvNumber(std::string& out, double value, char decimal) {
    if (std::isnan(value)) return;
    // The shortest text that reads back to the same double (fmt's "{}"),
    // with no locale; 32 characters hold the longest.
    char text[32];
    char* const end = fmt::format_to_n(text, sizeof text, "{}", value).out;
    if (decimal != '.')
        for (char* c = text; c != end; ++c)
            if (*c == '.') *c = decimal;
    out.append(text, end);
}

void appendCsvField(std::string& out, std::string_view text, char separator) {
    const bool quoted = text.find_first_of(std::string_view("\"\r\n", 3)) != std::string_view::npos
                        || text.find(separator) != std::string_view::npos;
    if (!quoted) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void appendCsvMetadata(std::string& out, const RunFacts& run, CsvFormat f) {
    const char s = f.separator;
    appendLine(out, "viscosity", run.viscosity, s);
    appendLine(out, "left", run.left, s);
    appendLine(out, "right", run.right, s);
    appendLine(out, "heater", run.heater ? 1 : 0, s);
    appendLine(out, "seed", run.seed, s);
    appendLine(out, "version", std::string_view(TANKSIM_VERSION), s);
    appendLine(out, "firmware_baud", run.firmwareBaud, s);
}

void appendCsvHeader(std::string& out, CsvFormat f) {
    std::string field;
    for (int c = 0; c < quantityCount; ++c) {
        if (c > 0) out += f.separator;
        field.assign(quantities[c].name);
        field += " (";
        field += quantities[c].unit;
        field += ')';
        appendCsvField(out, field, f.separator);
    }
    out += lineEnd;
}

void appendCsvRow(std::string& out, const double* values, CsvFormat f) {
    for (int c = 0; c < quantityCount; ++c) {
        if (c > 0) out += f.separator;
        appendCsvNumber(out, values[c], f.decimal);
    }
    out += lineEnd;
}

}  // namespace tsim
