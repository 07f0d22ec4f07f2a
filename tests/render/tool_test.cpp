// tanksim-render run as a user runs it: its pictures, files and exit codes.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include "pixels.h"
#include "render/picture.h"
#include "render/qimage.h"
#include "render/redraw.h"
#include "sim/quantities.h"
#include "sim/table.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tank.h"

namespace tsim::test {
namespace {

// A folder for the tool's pictures, removed even when this test dies.
struct ScratchFolder : ScratchDir {
    QString filePath(const QString& name) const {
        return QString::fromStdString(file(name.toStdString()));
    }
};

// Starts the tool; it dies with this test.
void startTool(QProcess& p, const QStringList& args) {
    // Taken before the fork, because getpid() inside the modifier would give the child's own
    // number.
    const pid_t test = ::getpid();
    // QProcess runs this in the child between fork and exec, so it keeps to plain system calls.
    p.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A test that died before prctl took effect sends no signal. The child then has another
        // parent, so it leaves by itself.
        if (::getppid() != test) ::_exit(127);
    });
    p.start(QStringLiteral(TANKSIM_RENDER), args);
}

// An exitCode of 0 or more is the tool's own. It stays -1, with err empty, when the tool did not
// start or finish in time, and is -2 when a signal ended it.
struct ToolRun {
    int exitCode = -1;
    QString err;
};

ToolRun runTool(const QStringList& args) {
    QProcess p;
    startTool(p, args);
    ToolRun r;
    // Also false when the program could not be started, since startTool does not wait to find out.
    // The limit is two minutes.
    if (!p.waitForFinished(120000)) return r;
    // exitCode() means something only after a normal exit, so a crash gets a value no expected
    // code equals.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The tank the window starts, with the sliders and heater set before the
// first frame.
struct StartedTank {
    StartedTank(std::uint64_t seed, int viscosity, int left, int right, bool heater)
        : random(seed), sim(random, [heater] { return heater; }) {
        Layout layout;
        layout.viscosityPosition = viscosity;
        sim.create(layout);
        sim.vel1 = 4 * (10 - left);
        sim.vel2 = 4 * (10 - right);
    }
    Random random;
    Simulation sim;
};

// The same run in this process: `frames` frames, then the frame drawn.
QImage inProcess(std::uint64_t seed, int frames, int viscosity, int left, int right, bool heater) {
    StartedTank tank(seed, viscosity, left, right, heater);
    Simulation& sim = tank.sim;
    Bitmap bitmap(bitmapWidth, bitmapHeight);
    for (int f = 0; f < frames; ++f) sim.advance();
    if (frames > 0) redraw(sim, bitmap);
    return imageCopy(bitmap);
}

bool writeFile(const QString& path, const char* text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == static_cast<qint64>(std::strlen(text));
}

// An unreadable file and an empty one both give an empty array, so callers comparing two files
// must first check that one has content.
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
    // The values repeat the command line above in the order seed, frames, viscosity, left, right,
    // heater; change both together.
    const QImage expected = inProcess(4242, 30, 3, 0, 4, true);
    // QImage counts images of different formats as unequal, and a PNG may load in another one,
    // hence the conversion.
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
    // Without this, two missing files would compare equal below.
    ASSERT_FALSE(a.isEmpty());
    // The files are compared byte for byte, so the encoding has to be repeatable as well as the
    // pixels.
    EXPECT_EQ(a, bytes(dir.filePath("b.png")));
    // Here the decoded pixels are compared, since files could differ while showing the same
    // picture.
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
    // inProcess starts a new tank for each call, so this also shows that saving frame 3 left the
    // tool's run undisturbed.
    EXPECT_EQ(QImage(dir.filePath("run-000002.png")).convertToFormat(QImage::Format_RGB32),
              inProcess(5, 6, 9, 0, 10, false));
    // Frame 9 would be the third of the sequence, but the run ends at 7, and the last frame gets
    // no number of its own.
    EXPECT_FALSE(QFile::exists(dir.filePath("run-000003.png")));
    EXPECT_EQ(QImage(out).convertToFormat(QImage::Format_RGB32), inProcess(5, 7, 9, 0, 10, false));
}

TEST(RenderTool, ExistingFilesAreKeptUnlessForced) {
    ScratchFolder dir;
    const QString out = dir.filePath("keep.png");
    ASSERT_TRUE(writeFile(out, "precious"));
    ToolRun r = runTool({"--frames", "2", "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("exists"))) << r.err.toStdString();
    EXPECT_EQ(bytes(out), QByteArray("precious"));

    // A sequence picture in the way stops the run before anything is written.
    const QString seq2 = dir.filePath("seq-000002.png");
    ASSERT_TRUE(writeFile(seq2, "also"));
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
    // Status 2 stands for a bad command line, 1 for a run that could not write its picture.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--left"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("--help"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("x.png")));

    r = runTool({"--bogus"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("unknown option --bogus")));

    // The missing folders must make the write fail; the tool is not to create them.
    r = runTool({"--frames", "1", "-o", dir.filePath("no/such/dir/x.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write"))) << r.err.toStdString();

    // runTool keeps only standard error, and the help goes to standard output, so this run has its
    // own QProcess.
    QProcess help;
    startTool(help, {"--help"});
    ASSERT_TRUE(help.waitForFinished(30000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().contains("--frames N"));
}

// The table of the same run in this process: the metadata lines, an empty
// line, the header, and a row for every `every`-th frame.
QByteArray tableInProcess(std::uint64_t seed, int frames, int every, int viscosity, int left,
                          int right, bool heater) {
    StartedTank tank(seed, viscosity, left, right, heater);
    Simulation& sim = tank.sim;
    std::string text;
    appendCsvMetadata(
        text,
        {.viscosity = viscosity, .left = left, .right = right, .heater = heater, .seed = seed}, {});
    text += "\r\n";
    appendCsvHeader(text, {});
    QuantityRow row{};
    for (int f = 1; f <= frames; ++f) {
        sim.advance();
        if (f % every != 0) continue;
        measure(sim, {.frame = f, .heater = heater}, row);
        appendCsvRow(text, row.data(), {});
    }
    return QByteArray::fromStdString(text);
}

TEST(RenderTool, TableIsTheSameRunsInProcess) {
    ScratchFolder dir;
    const QString table = dir.filePath("run.csv");
    ToolRun r =
        runTool({"--frames", "25", "--seed", "31", "--viscosity", "4", "--left", "1", "--right",
                 "6", "--heater", "--table", table, "-o", dir.filePath("run.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray text = bytes(table);
    EXPECT_EQ(text, tableInProcess(31, 25, 1, 4, 1, 6, true));
    // 7 metadata lines, the empty line, the header and a row per frame.
    EXPECT_EQ(text.count("\r\n"), 7 + 1 + 1 + 25);
    EXPECT_TRUE(text.startsWith("viscosity,4\r\nleft,1\r\nright,6\r\nheater,1\r\nseed,31\r\n"));
    EXPECT_TRUE(text.contains("\r\n\r\nFrame (number),"));
    EXPECT_TRUE(text.contains("\r\n25,,,36,16,"));  // the last frame; no board, no lamp

    // With --every, every K-th frame; the same options give the same bytes.
    const QString every = dir.filePath("every.csv");
    r = runTool({"--frames", "25", "--every", "10", "--seed", "31", "--table", every, "-o",
                 dir.filePath("every.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(bytes(every), tableInProcess(31, 25, 10, 9, 10, 10, false));
    EXPECT_EQ(bytes(every).count("\r\n"), 7 + 1 + 1 + 2);
}

TEST(RenderTool, TableFilesAreKeptUnlessForcedAndFailuresSaid) {
    ScratchFolder dir;
    const QString table = dir.filePath("kept.csv");
    ASSERT_TRUE(writeFile(table, "precious"));
    const QString out = dir.filePath("out.png");
    ToolRun r = runTool({"--frames", "2", "--table", table, "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("kept.csv exists"))) << r.err.toStdString();
    EXPECT_EQ(bytes(table), QByteArray("precious"));
    EXPECT_FALSE(QFile::exists(out));

    r = runTool({"--frames", "2", "--table", table, "-o", out, "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(bytes(table), tableInProcess(1, 2, 1, 9, 10, 10, false));

    r = runTool(
        {"--frames", "2", "--table", dir.filePath("no/such/dir/t.csv"), "-o", out, "--force"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write"))) << r.err.toStdString();

    r = runTool({"--frames", "2", "--table", out, "-o", out, "--force"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot both be"))) << r.err.toStdString();
}

// --force replaces a file, but writes into what is not one (a pipe, a
// device) in place: the pipe's reader gets the table, and the pipe stays.
TEST(RenderTool, AForcedTableGoesIntoAPipeAndLeavesItThere) {
    ScratchFolder dir;
    const QString pipe = dir.filePath("table.pipe");
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0) << std::strerror(errno);
    // Opened for reading first, without blocking, so the tool's open finds a reader.
    const int reader = ::open(pipe.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);

    QProcess p;
    startTool(p, {"--frames", "2", "--table", pipe, "-o", dir.filePath("out.png"), "--force"});
    QByteArray got;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool finished = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{reader, POLLIN, 0};
        if (::poll(&pfd, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<int>(n));
            // End of file once the tool has opened, written and closed its end.
            if (n == 0 && !got.isEmpty()) ended = true;
        } else if (finished) {
            break;  // the tool is done and nothing more comes
        }
        finished = finished || p.waitForFinished(0);
    }
    ::close(reader);
    // (a QProcess already seen to finish reports no further finish)
    ASSERT_TRUE(finished || p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(ended);
    EXPECT_EQ(got, tableInProcess(1, 2, 1, 9, 10, 10, false));
    struct stat st {};
    ASSERT_EQ(::stat(pipe.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced by a file";
}

TEST(RenderTool, SmallerPicturesForDocuments) {
    ScratchFolder dir;
    ASSERT_EQ(
        runTool({"--frames", "20", "--left", "0", "--width", "640", "-o", dir.filePath("w.png")})
            .exitCode,
        0);
    // The height follows the full picture's proportions: 768 x 640 / 1283 is 383.1, so 383.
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
    // One byte per pixel would be 1283 x 768 = 985344 bytes; the limit is 204800, about a fifth of
    // that.
    EXPECT_LT(QFile(dir.filePath("p.png")).size(), 200 * 1024);
}

// The README's picture is what the README's own command makes today: the
// command is read from the README, run with its output sent elsewhere, and
// the two pictures compared pixel for pixel.
TEST(RenderTool, TheReadmePictureIsWhatItsCommandMakes) {
    QFile readme(QStringLiteral(TANKSIM_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    // The picture shown, as `![caption](path)`.
    const QRegularExpressionMatch shown =
        QRegularExpression(QStringLiteral(R"(!\[[^\]]*\]\(([^)]+\.png)\))")).match(text);
    // The first PNG picture in the README is the one tested; a later one is ignored.
    ASSERT_TRUE(shown.hasMatch()) << "the README shows no picture";
    const QString picture = shown.captured(1);
    // The indented command line that writes it.
    QStringList args;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("    "))) continue;
        // Words are split at spaces with no shell quoting, so the README's command cannot use
        // quoted arguments.
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The program must be written with a folder before it, and the output path exactly as in
        // the picture's link. If several lines match, the last one counts.
        if (!words.isEmpty() && words.front().endsWith(QLatin1String("/tanksim-render"))
            && words.contains(picture))
            args = words.mid(1);
    }
    ASSERT_FALSE(args.isEmpty()) << "no tanksim-render command in the README writes "
                                 << picture.toStdString();

    ScratchFolder dir;
    const QString made = dir.filePath("readme.png");
    // The path is certain to be in args: the word dropped by mid(1) ends in /tanksim-render, the
    // picture's in .png.
    args.replace(args.indexOf(picture), made);
    const ToolRun r = runTool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QImage want = QImage(made).convertToFormat(QImage::Format_RGB32);
    const QImage have = QImage(QStringLiteral(TANKSIM_SOURCE_DIR "/") + picture)
                            .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(want.isNull());
    // A missing or unreadable README picture loads as a null image of size 0 x 0 and stops here,
    // before the loop reads its pixels.
    ASSERT_EQ(have.size(), want.size()) << picture.toStdString();
    long differ = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) differ += want.pixel(x, y) != have.pixel(x, y);
    EXPECT_EQ(differ, 0) << picture.toStdString() << " is not what the README's command makes: "
                         << "run it again (it does not replace an existing file)";
}

}  // namespace
}  // namespace tsim::test
