// tanksim-render's command line, read in-process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/render/options.h"

namespace tsim::test {
namespace {

using render::Options;
using render::parseOptions;

TEST(RenderOptions, DefaultsAndEveryOption) {
    const Options d = parseOptions({}).options;
    EXPECT_EQ(d.frames, 300);
    EXPECT_EQ(d.seed, 1u);
    EXPECT_EQ(d.output, "tanksim.png");
    EXPECT_EQ(d.viscosity, 9);
    EXPECT_EQ(d.left, 10);
    EXPECT_EQ(d.right, 10);
    EXPECT_FALSE(d.heater || d.force || d.quiet || d.help || d.palette);
    EXPECT_EQ(d.every, 0);
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.table, "");

    const render::Parsed p = parseOptions({"-f",      "0",           "--seed=18446744073709551615",
                                           "-o",      "a b.png",     "--viscosity",
                                           "10",      "--left=0",    "--right",
                                           "5",       "--heater",    "--every",
                                           "7",       "--width=640", "--palette",
                                           "--force", "-q",          "--help",
                                           "--table", "run.csv"});
    ASSERT_EQ(p.error, "");
    const Options& o = p.options;
    EXPECT_EQ(o.frames, 0);
    EXPECT_EQ(o.seed, 18446744073709551615u);
    EXPECT_EQ(o.output, "a b.png");
    EXPECT_EQ(o.viscosity, 10);
    EXPECT_EQ(o.left, 0);
    EXPECT_EQ(o.right, 5);
    EXPECT_TRUE(o.heater && o.force && o.quiet && o.help && o.palette);
    EXPECT_EQ(o.every, 7);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.table, "run.csv");
    EXPECT_EQ(parseOptions({"--table=a,b.csv"}).options.table, "a,b.csv");
    EXPECT_EQ(parseOptions({"--frames", "10000000", "-s", "0"}).options.frames, 10000000);
}

TEST(RenderOptions, BadCommandLinesAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--frame", "3"}, "unknown option --frame"},
        {{"-x"}, "unknown option -x"},
        {{"picture.png"}, "unexpected argument 'picture.png'"},
        {{"--frames"}, "option --frames needs a value"},
        {{"-o"}, "option --output needs a value"},
        {{"--frames", "ten"}, "option --frames: 'ten' is not a number of frames"},
        {{"--frames", "-1"}, "'-1' is not a number of frames"},
        {{"--frames", "10000001"}, "'10000001' is not a number of frames"},
        {{"--frames", "12x"}, "'12x' is not"},
        {{"--frames", " 12"}, "' 12' is not"},
        {{"--frames="}, "'' is not"},
        {{"--seed", "18446744073709551616"}, "option --seed: '18446744073709551616' is not a seed"},
        {{"--seed", "-3"}, "'-3' is not a seed"},
        {{"--viscosity", "11"}, "option --viscosity: '11' is not a slider position from 0 to 10"},
        {{"--left", "-1"}, "option --left: '-1' is not a slider position"},
        {{"--right", "2.5"}, "option --right: '2.5' is not a slider position"},
        {{"--every", "0"}, "option --every: '0' is not a frame count"},
        {{"--width", "15"}, "option --width: '15' is not a width"},
        {{"--width", "1284"}, "'1284' is not a width"},
        {{"--heater=yes"}, "option --heater takes no value"},
        {{"--output="}, "option --output needs a file name"},
        {{"--table="}, "option --table needs a file name"},
        {{"--table"}, "option --table needs a value"},
    };
    for (const Case& c : cases) {
        const std::string error = parseOptions(c.args).error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.args[0] << ": got '" << error << "'";
    }
}

// The number is padded to six digits and goes before the last dot of the file name. A dot in a
// directory name does not count, nor does one that begins the file name: "dir.v2/out" and
// ".hidden" get the number at their end.
TEST(RenderOptions, SequenceNamesCountFromOneBesideTheOutput) {
    EXPECT_EQ(render::sequenceName("out.png", 1), "out-000001.png");
    EXPECT_EQ(render::sequenceName("dir.v2/out.png", 12), "dir.v2/out-000012.png");
    EXPECT_EQ(render::sequenceName("dir.v2/out", 3), "dir.v2/out-000003.png");
    EXPECT_EQ(render::sequenceName(".hidden", 4), ".hidden-000004.png");
    EXPECT_EQ(render::sequenceName("frames/a.b.png", 999999), "frames/a.b-999999.png");
}

TEST(RenderOptions, HelpExplainsEveryOption) {
    const std::string help = render::usage();
    for (const char* option :
         {"--frames", "--seed", "--output", "--viscosity", "--left", "--right", "--heater",
          "--every", "--table", "--width", "--palette", "--force", "--quiet", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace tsim::test
