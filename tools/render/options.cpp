#include "tools/render/options.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "render/picture.h"
#include "sim/runsettings.h"
#include "solver/controls.h"
#include "solver/model.h"

namespace tsim::render {

namespace {

using runsettings::whole;

// `text` with every "{name}" of `values` replaced by its number.
std::string filled(std::string text,
                   std::initializer_list<std::pair<std::string_view, int>> values) {
    // The search resumes where the number was put in. This ends because the digits contain no
    // brace and so cannot form a name again.
    for (const auto& [name, value] : values)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at))
            text.replace(at, name.size(), std::to_string(value));
    return text;
}

}  // namespace

std::string usage() {
    // A placeholder needs a matching entry in the list below, or it is printed as it stands. The
    // limits written as plain digits, such as 10000000 frames and the width of 16, are repeated in
    // parseOptions and have to be changed in both places.
    return filled(R"(Usage: tanksim-render [OPTION]...
Run the tank simulation without a window and write its picture as a PNG.

The picture is the program's off-screen frame, {width} x {height} pixels (the tank is
the top {tank} rows). The same options and seed always give the same picture.

Options:
  -f, --frames N       frames to run before the picture is taken, 0 to {frames}
                       (default 300; 0 gives the blank picture before the first frame)
  -s, --seed S         seed of the random generator, 0 to 18446744073709551615
                       (default 1)
  -o, --output FILE    the PNG to write (default tanksim.png)
      --viscosity P    viscosity slider position, 0 (top, most viscous) to {bottom}
                       (bottom, none); default {start}, as the window starts
      --left P         left valve slider position, 0 (top, full speed {top}) to {bottom}
                       (bottom, closed); default {bottom}
      --right P        right valve slider position, as --left; default {bottom}
      --heater         switch the heater on
      --every K        also write every K-th frame (K, 2K, 3K, ...) as a
                       numbered sequence beside FILE: for -o out.png the
                       pictures out-000001.png, out-000002.png, ... which a
                       video tool joins, e.g.
                       ffmpeg -framerate 16 -i out-%06d.png out.mp4
      --table FILE     also write the run's table as CSV (RFC 4180): its
                       settings, then the measured quantities of every frame,
                       or of every K-th with --every; the same table as the
                       web page's export, apart from its clock columns
      --width W        scale the pictures to W pixels wide (16 to {width}),
                       keeping the proportions; default: full size
      --palette        write 8-bit palette PNGs (at most 256 colours, a third
                       of the size; colours close to each other may merge);
                       default: exact 24-bit colour
      --force          replace files that exist (without it, nothing is
                       overwritten and the run stops before it starts)
  -q, --quiet          no progress report on long runs
  -h, --help           show this help and exit
      --version        show the version and exit

Exit status: 0 when every picture and the table were written, 1 when a run
or a write failed, 2 for a bad command line.
)",
                  {{"{width}", bitmapWidth},
                   {"{height}", bitmapHeight},
                   {"{tank}", model::paintHeight},
                   {"{bottom}", model::sliderMax},
                   {"{frames}", runsettings::framesMax},
                   {"{start}", model::viscosityStartPosition},
                   {"{top}", model::topJetSpeed}});
}

std::string sequenceName(const std::string& output, int n) {
    char number[16];
    // Six digits are a minimum, not a limit: 7 gives "-000007" and 1234567 gives "-1234567". The
    // buffer has room for any int.
    std::snprintf(number, sizeof number, "-%06d", n);
    // The extension is the last dot's part of the file name, unless the name
    // starts with that dot (a hidden file).
    const std::size_t slash = output.find_last_of('/');
    // A dot before this position belongs to a directory. With "a.b/out" the name starts at 4 and
    // the dot is at 1, so there is no extension and picture 1 becomes "a.b/out-000001.png".
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = output.find_last_of('.');
    // npos is the largest size_t and would pass the second test, so a missing dot has to be ruled
    // out first.
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    if (!hasExtension) return output + number + ".png";
    return output.substr(0, dot) + number + output.substr(dot);
}

Parsed parseOptions(const std::vector<std::string>& args) {
    Parsed result;
    Options& o = result.options;
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (std::size_t n = 0; n < args.size(); ++n) {
        std::string arg = args[n];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        // Long and short names of the options that take a value.
        struct Valued {
            const char* name;
            const char* shortName;
        };
        static const Valued valued[] = {
            {"--frames", "-f"},       {"--seed", "-s"},     {"--output", "-o"},
            {"--viscosity", nullptr}, {"--left", nullptr},  {"--right", nullptr},
            {"--every", nullptr},     {"--width", nullptr}, {"--table", nullptr}};
        const Valued* takes = nullptr;
        for (const Valued& v : valued)
            if (arg == v.name || (v.shortName && arg == v.shortName)) takes = &v;

        if (!takes) {
            if (hasValue) return fail("option " + arg + " takes no value");
            if (arg == "--heater")
                o.heater = true;
            else if (arg == "--force")
                o.force = true;
            else if (arg == "--palette")
                o.palette = true;
            else if (arg == "-q" || arg == "--quiet")
                o.quiet = true;
            else if (arg == "-h" || arg == "--help")
                o.help = true;
            else if (arg == "--version")
                o.version = true;
            else if (arg.rfind("-", 0) == 0 && arg.size() > 1)
                return fail("unknown option " + arg);
            else
                return fail("unexpected argument '" + arg + "' (the program takes options only)");
            continue;
        }
        const std::string name = takes->name;
        if (!hasValue) {
            if (n + 1 >= args.size()) return fail("option " + name + " needs a value");
            value = args[++n];
        }
        auto range = [&](const std::string& what) {
            return fail("option " + name + ": '" + value + "' is not " + what);
        };
        if (name == "--frames") {
            if (!whole(value, 0, runsettings::framesMax, o.frames))
                return range(runsettings::framesRange());
        } else if (name == "--seed") {
            if (!whole<std::uint64_t>(value, 0, runsettings::seedMax, o.seed))
                return range(runsettings::seedRange());
        } else if (name == "--output") {
            if (value.empty()) return fail("option --output needs a file name");
            o.output = value;
        } else if (name == "--viscosity" || name == "--left" || name == "--right") {
            int& slot = name == "--viscosity" ? o.viscosity : name == "--left" ? o.left : o.right;
            if (!whole(value, 0, model::sliderMax, slot))
                return range(runsettings::positionRange());
        } else if (name == "--table") {
            if (value.empty()) return fail("option --table needs a file name");
            o.table = value;
        } else if (name == "--every") {
            if (!whole(value, 1, runsettings::framesMax, o.every))
                return range("a frame count from 1 to " + std::to_string(runsettings::framesMax));
        } else if (name == "--width") {
            if (!whole(value, 16, bitmapWidth, o.width))
                return range("a width from 16 to " + std::to_string(bitmapWidth) + " pixels");
        }
    }
    return result;
}

}  // namespace tsim::render
