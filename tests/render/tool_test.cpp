#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QFile>
#include <QImage>
#include <QProcess>

#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>

#include "pixels.h"
#include "render/picture.h"
#include "render/qimage.h"
#include "render/redraw.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tank.h"
#include "tools/render/options.h"

namespace tsim::test {
namespace {

using render::Options;
using render::parseOptions;

// --- The command line, read in-process. ---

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

    const render::Parsed p =
        parseOptions({"-f", "0", "--seed=18446744073709551615", "-o", "a b.png", "--viscosity",
                      "10", "--left=0", "--right", "5", "--heater", "--every", "7", "--width=640",
                      "--palette", "--force", "-q", "--help"});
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
    };
    for (const Case& c : cases) {
        const std::string error = parseOptions(c.args).error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.args[0] << ": got '" << error << "'";
    }
}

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
          "--every", "--width", "--palette", "--force", "--quiet", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// --- The program itself. ---

// A folder for the tool's pictures, removed even when this test dies.
struct ScratchFolder : ScratchDir {
    QString filePath(const QString& name) const {
        return QString::fromStdString(file(name.toStdString()));
    }
};

// Starts the tool; it dies with this test.
void startTool(QProcess& p, const QStringList& args) {
    const pid_t test = ::getpid();
    p.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test) ::_exit(127);
    });
    p.start(QStringLiteral(TANKSIM_RENDER), args);
}

struct ToolRun {
    int exitCode = -1;
    QString err;
};

ToolRun runTool(const QStringList& args) {
    QProcess p;
    startTool(p, args);
    ToolRun r;
    if (!p.waitForFinished(120000)) return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The same run in this process: the tank the window starts, the sliders and
// heater set before the first frame, `frames` frames, then the frame drawn.
QImage inProcess(std::uint64_t seed, int frames, int viscosity, int left, int right, bool heater) {
    Random random(seed);
    Simulation sim(random, [heater] { return heater; });
    Layout layout;
    layout.viscosityPosition = viscosity;
    sim.create(layout);
    sim.vel1 = 4 * (10 - left);
    sim.vel2 = 4 * (10 - right);
    Bitmap bitmap(bitmapWidth, bitmapHeight);
    for (int f = 0; f < frames; ++f) sim.advance();
    if (frames > 0) redraw(sim, bitmap);
    return imageCopy(bitmap);
}

QByteArray bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(RenderTool, PictureIsTheBitmapOfTheSameRunInProcess) {
    ScratchFolder dir;
    const QString out = dir.filePath("tank.png");
    const ToolRun r = runTool({"--frames", "30", "--seed", "4242", "--viscosity", "3", "--left",
                               "0", "--right", "4", "--heater", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage png(out);
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(1283, 768));
    const QImage expected = inProcess(4242, 30, 3, 0, 4, true);
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), expected);
    // A picture of a running tank, not a blank one.
    EXPECT_EQ(at(png, 640, 740), (Rgb{250, 0, 0}));
    EXPECT_EQ(at(png, 50, 384), kBlue);
}

TEST(RenderTool, SameOptionsSameFileOtherSeedOtherPicture) {
    ScratchFolder dir;
    const QStringList common = {"--frames", "12", "--left", "2", "--right", "0"};
    ASSERT_EQ(runTool(common + QStringList{"-s", "9", "-o", dir.filePath("a.png")}).exitCode, 0);
    ASSERT_EQ(runTool(common + QStringList{"-s", "9", "-o", dir.filePath("b.png")}).exitCode, 0);
    ASSERT_EQ(runTool(common + QStringList{"-s", "10", "-o", dir.filePath("c.png")}).exitCode, 0);
    const QByteArray a = bytes(dir.filePath("a.png"));
    ASSERT_FALSE(a.isEmpty());
    EXPECT_EQ(a, bytes(dir.filePath("b.png")));
    EXPECT_NE(QImage(dir.filePath("a.png")), QImage(dir.filePath("c.png")));
}

TEST(RenderTool, NoFramesGiveTheBlankBitmap) {
    ScratchFolder dir;
    ASSERT_EQ(runTool({"--frames", "0", "-o", dir.filePath("blank.png")}).exitCode, 0);
    EXPECT_EQ(QImage(dir.filePath("blank.png")).convertToFormat(QImage::Format_RGB32),
              inProcess(1, 0, 9, 10, 10, false));
}

TEST(RenderTool, EveryKthFrameMakesANumberedSequence) {
    ScratchFolder dir;
    const QString out = dir.filePath("run.png");
    const ToolRun r =
        runTool({"--frames", "7", "--every", "3", "--left", "0", "-s", "5", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Frames 3 and 6, numbered 1 and 2; the last frame, 7, as run.png.
    EXPECT_EQ(QImage(dir.filePath("run-000001.png")).convertToFormat(QImage::Format_RGB32),
              inProcess(5, 3, 9, 0, 10, false));
    EXPECT_EQ(QImage(dir.filePath("run-000002.png")).convertToFormat(QImage::Format_RGB32),
              inProcess(5, 6, 9, 0, 10, false));
    EXPECT_FALSE(QFile::exists(dir.filePath("run-000003.png")));
    EXPECT_EQ(QImage(out).convertToFormat(QImage::Format_RGB32), inProcess(5, 7, 9, 0, 10, false));
}

TEST(RenderTool, ExistingFilesAreKeptUnlessForced) {
    ScratchFolder dir;
    const QString out = dir.filePath("keep.png");
    {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    ToolRun r = runTool({"--frames", "2", "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("exists"))) << r.err.toStdString();
    EXPECT_EQ(bytes(out), QByteArray("precious"));

    // A sequence picture in the way stops the run before anything is written.
    const QString seq2 = dir.filePath("seq-000002.png");
    {
        QFile f(seq2);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("also");
    }
    r = runTool({"--frames", "4", "--every", "2", "-o", dir.filePath("seq.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("seq-000002.png"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("seq-000001.png")));
    EXPECT_FALSE(QFile::exists(dir.filePath("seq.png")));
    EXPECT_EQ(bytes(seq2), QByteArray("also"));

    r = runTool({"--frames", "2", "--force", "-o", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QImage(out).convertToFormat(QImage::Format_RGB32), inProcess(1, 2, 9, 10, 10, false));
}

TEST(RenderTool, BadOptionsAndFailedWritesExitNonZero) {
    ScratchFolder dir;
    ToolRun r = runTool({"--left", "12", "-o", dir.filePath("x.png")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--left"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("--help"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("x.png")));

    r = runTool({"--bogus"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("unknown option --bogus")));

    r = runTool({"--frames", "1", "-o", dir.filePath("no/such/dir/x.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write"))) << r.err.toStdString();

    QProcess help;
    startTool(help, {"--help"});
    ASSERT_TRUE(help.waitForFinished(30000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().contains("--frames N"));
}

TEST(RenderTool, SmallerPicturesForDocuments) {
    ScratchFolder dir;
    ASSERT_EQ(
        runTool({"--frames", "20", "--left", "0", "--width", "640", "-o", dir.filePath("w.png")})
            .exitCode,
        0);
    EXPECT_EQ(QImage(dir.filePath("w.png")).size(), QSize(640, 383));

    ASSERT_EQ(runTool({"--frames", "20", "--left", "0", "--palette", "-o", dir.filePath("p.png")})
                  .exitCode,
              0);
    const QImage p(dir.filePath("p.png"));
    EXPECT_EQ(p.format(), QImage::Format_Indexed8);
    EXPECT_LE(p.colorCount(), 256);
    EXPECT_EQ(p.size(), QSize(1283, 768));
    // Black, the jets' blue and the heater stay exact.
    EXPECT_EQ(at(p, 5, 760), kBlack);
    EXPECT_EQ(at(p, 50, 384), kBlue);
    EXPECT_LT(QFile(dir.filePath("p.png")).size(), 200 * 1024);
}

}  // namespace
}  // namespace tsim::test
