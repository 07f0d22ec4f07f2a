// The table's CSV text: numbers that read back to the same double in both
// decimal marks, the exact texts of numbers, rows, the header and the
// metadata, fields quoted only where RFC 4180 needs it, and the formats the
// table is written in.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "sim/table.h"
#include "version.h"

namespace tsim::test {
namespace {

// The fields of one CSV record (without its line end), read as RFC 4180
// says: a quoted field runs to its closing quote, a doubled quote inside
// standing for one.
std::vector<std::string> fields(std::string_view line, char separator) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t n = 0; n < line.size(); ++n) {
        const char c = line[n];
        if (quoted) {
            if (c == '"' && n + 1 < line.size() && line[n + 1] == '"') {
                out.back() += '"';
                ++n;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

std::string number(double v, char decimal) {
    std::string out;
    appendCsvNumber(out, v, decimal);
    return out;
}

TEST(Table, NumbersReadBackToTheSameDouble) {
    const double values[] = {0.1,
                             1.0 / 3,
                             1.0 / 60,
                             -2.5,
                             40,
                             1023,
                             1e-7,
                             123456789012345678.0,
                             1e300,
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             0.0,
                             -0.0,
                             std::nextafter(1.0, 2.0)};
    for (const double v : values) {
        for (const char decimal : {'.', ','}) {
            std::string text = number(v, decimal);
            EXPECT_EQ(text.find(decimal == '.' ? ',' : '.'), std::string::npos) << text;
            for (char& c : text)
                if (c == ',') c = '.';
            char* end = nullptr;
            const double back = std::strtod(text.c_str(), &end);
            EXPECT_EQ(end, text.c_str() + text.size()) << text;
            EXPECT_EQ(bitsOf(back), bitsOf(v)) << text;
        }
    }
}

TEST(Table, NumberTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        char decimal;
        const char* text;
    } cases[] = {
        {0.5, '.', "0.5"},
        {0.5, ',', "0,5"},
        {40, '.', "40"},
        {40, ',', "40"},
        {1.0 / 60, '.', "0.016666666666666666"},
        {1e-7, '.', "1e-07"},
        {1.5e-7, ',', "1,5e-07"},
        {1e21, '.', "1e+21"},
        {-0.0, '.', "-0"},
        {-12.75, ',', "-12,75"},
        {nan, '.', ""},
        {nan, ',', ""},
        {std::numeric_limits<double>::infinity(), '.', "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(number(c.value, c.decimal), c.text) << c.text;
}

TEST(Table, FieldsAreQuotedOnlyWhereTheyMustBe) {
    const struct {
        const char* text;
        char separator;
        const char* field;
    } cases[] = {
        {"plain", ',', "plain"},
        {"", ',', ""},
        {"1 on, 0 off", ',', "\"1 on, 0 off\""},
        {"1 on, 0 off", ';', "1 on, 0 off"},
        {"1 on, 0 off", '\t', "1 on, 0 off"},
        {"a;b", ';', "\"a;b\""},
        {"a\tb", '\t', "\"a\tb\""},
        {"say \"hi\"", ';', "\"say \"\"hi\"\"\""},
        {"two\nlines", ',', "\"two\nlines\""},
        {"cr\r", ',', "\"cr\r\""},
    };
    for (const auto& c : cases) {
        std::string out;
        appendCsvField(out, c.text, c.separator);
        EXPECT_EQ(out, c.field) << c.text;
        EXPECT_EQ(fields(out, c.separator), std::vector<std::string>{c.text}) << c.text;
    }
}

TEST(Table, TheHeaderNamesEveryColumnWithItsUnit) {
    for (const CsvFormat f : {CsvFormat{',', '.'}, CsvFormat{';', ','}, CsvFormat{'\t', '.'}}) {
        std::string header;
        appendCsvHeader(header, f);
        ASSERT_GE(header.size(), 2u);
        EXPECT_EQ(header.substr(header.size() - 2), "\r\n");
        EXPECT_EQ(header.find_first_of("\r\n"), header.size() - 2) << "one line";
        const auto names =
            fields(std::string_view(header).substr(0, header.size() - 2), f.separator);
        ASSERT_EQ(names.size(), static_cast<std::size_t>(quantityCount));
        for (int c = 0; c < quantityCount; ++c)
            EXPECT_EQ(names[c], std::string(quantities[c].name) + " ("
                                    + std::string(quantities[c].unit) + ")");
    }
    std::string comma;
    appendCsvHeader(comma, {});
    EXPECT_NE(comma.find(",\"Heater (1 on, 0 off)\","), std::string::npos) << comma;
    std::string semicolon;
    appendCsvHeader(semicolon, {';', ','});
    EXPECT_EQ(semicolon.find('"'), std::string::npos) << semicolon;
}

TEST(Table, RowsInEachFormat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[quantityCount] = {12,  nan, nan, 40,   0,      1.0 / 60, 1,
                                          nan, 0.5, 10,  2.25, 1.5e-7, 0.125};
    const struct {
        CsvFormat f;
        const char* row;
    } cases[] = {
        {{',', '.'}, "12,,,40,0,0.016666666666666666,1,,0.5,10,2.25,1.5e-07,0.125\r\n"},
        {{';', ','}, "12;;;40;0;0,016666666666666666;1;;0,5;10;2,25;1,5e-07;0,125\r\n"},
        {{'\t', ','},
         "12\t\t\t40\t0\t0,016666666666666666\t1\t\t0,5\t10\t2,25\t1,5e-07\t0,125\r\n"},
        {{'\t', '.'},
         "12\t\t\t40\t0\t0.016666666666666666\t1\t\t0.5\t10\t2.25\t1.5e-07\t0.125\r\n"},
    };
    for (const auto& c : cases) {
        std::string out = "kept";
        appendCsvRow(out, values, c.f);
        EXPECT_EQ(out, std::string("kept") + c.row);
    }
}

TEST(Table, MetadataLines) {
    const RunFacts run{.viscosity = 9,
                       .left = 0,
                       .right = 10,
                       .heater = true,
                       .seed = 18446744073709551615u,
                       .firmwareBaud = 115200};
    const std::string version = TANKSIM_VERSION;
    std::string comma;
    appendCsvMetadata(comma, run, {});
    EXPECT_EQ(comma,
              "viscosity,9\r\nleft,0\r\nright,10\r\nheater,1\r\nseed,18446744073709551615\r\n"
              "version,"
                  + version + "\r\nfirmware_baud,115200\r\n");
    std::string semicolon;
    appendCsvMetadata(semicolon, RunFacts{}, {';', ','});
    EXPECT_EQ(semicolon, "viscosity;0\r\nleft;0\r\nright;0\r\nheater;0\r\nseed;0\r\nversion;"
                             + version + "\r\nfirmware_baud;9600\r\n");
}

TEST(Table, Formats) {
    const struct {
        char separator, decimal;
        bool valid;
    } cases[] = {
        {',', '.', true},  {';', ',', true},  {';', '.', true},   {'\t', '.', true},
        {'\t', ',', true}, {',', ',', false}, {' ', '.', false},  {'|', ',', false},
        {';', ';', false}, {',', ';', false}, {'\0', '.', false}, {'.', '.', false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validCsvFormat({c.separator, c.decimal}), c.valid)
            << "'" << c.separator << "' with '" << c.decimal << "'";
}

}  // namespace
}  // namespace tsim::test
