// tanksim-render: the simulation without a window, its frames written as PNG.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include "render/picture.h"
#include "render/qimage.h"
#include "render/redraw.h"
#include "sim/quantities.h"
#include "sim/simulation.h"
#include "sim/table.h"
#include "solver/controls.h"
#include "solver/random.h"
#include "tools/render/options.h"
#include "version.h"

namespace {

using tsim::render::Options;

// A file the run writes. One that is not there is created, and removed again
// when the run fails; without `replace` one that is there is never touched.
// With `replace` a regular file is replaced as a whole at the end or not at
// all, and anything else that is there (a device, a pipe) is written in
// place: never replaced by a file of its own, never removed.
class OutputFile {
public:
    bool open(const std::string& path, bool replace, std::string& error) {
        const QString name = QString::fromStdString(path);
        const QFileInfo info(name);
        QIODevice::OpenMode mode = QIODevice::WriteOnly;
        if (!replace) {
            kind_ = Kind::created;
            file_ = std::make_unique<QFile>(name);
            mode |= QIODevice::NewOnly;
        } else if (info.exists() && !info.isFile()) {
            kind_ = Kind::inPlace;
            file_ = std::make_unique<QFile>(name);
        } else {
            kind_ = Kind::replaced;
            file_ = std::make_unique<QSaveFile>(name);
        }
        if (!file_->open(mode)) {
            error = !replace && info.exists() ? "the file exists (--force replaces it)"
                                              : file_->errorString().toStdString();
            file_.reset();
            return false;
        }
        return true;
    }

    QFileDevice& device() { return *file_; }

    bool write(const char* data, qint64 size, std::string& error) {
        if (file_->write(data, size) == size) return true;
        error = file_->errorString().toStdString();
        return false;
    }

    // The file is done: it stays, in place of what was there.
    bool commit(std::string& error) {
        bool ok = true;
        if (kind_ == Kind::replaced) {
            ok = static_cast<QSaveFile*>(file_.get())->commit();
        } else {
            ok = file_->flush();
            static_cast<QFile*>(file_.get())->close();
        }
        if (!ok) error = file_->errorString().toStdString();
        if (ok || kind_ == Kind::replaced) file_.reset();
        return ok;
    }

    // A file left unfinished goes; what was there before stays.
    ~OutputFile() {
        if (!file_) return;
        if (kind_ == Kind::replaced)
            static_cast<QSaveFile*>(file_.get())->cancelWriting();
        else if (kind_ == Kind::created)
            static_cast<QFile*>(file_.get())->remove();
    }

private:
    enum class Kind { created, replaced, inPlace };
    Kind kind_ = Kind::created;
    std::unique_ptr<QFileDevice> file_;
};

// Write `picture` as a PNG at `path`, as OutputFile writes files.
bool writePng(const QImage& picture, const std::string& path, const Options& o,
              std::string& error) {
    QImage out = o.width > 0 && o.width != picture.width()
                     ? picture.scaledToWidth(o.width, Qt::SmoothTransformation)
                     : picture;
    if (o.palette) out = out.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    OutputFile file;
    if (!file.open(path, o.force, error)) return false;
    QImageWriter writer(&file.device(), "png");
    if (!writer.write(out)) {
        error = file.device().errorString().isEmpty() ? writer.errorString().toStdString()
                                                      : file.device().errorString().toStdString();
        return false;
    }
    return file.commit(error);
}

// The run's table as CSV, written as the run goes, a chunk at a time, as
// OutputFile writes files.
class TableFile {
public:
    bool open(const std::string& path, bool replace, std::string& error) {
        if (!file_.open(path, replace, error)) return false;
        text_.reserve(2 * chunk);
        return true;
    }

    // The text to append; it goes to the file a chunk at a time.
    std::string& text() { return text_; }

    bool flush(std::string& error) {
        if (text_.size() < chunk) return true;
        return write(error);
    }

    bool finish(std::string& error) { return write(error) && file_.commit(error); }

private:
    static constexpr std::size_t chunk = 1 << 16;

    bool write(std::string& error) {
        if (!file_.write(text_.data(), static_cast<qint64>(text_.size()), error)) return false;
        text_.clear();
        return true;
    }

    OutputFile file_;
    std::string text_;
};

// Reports how far a long run has come, about once a second: on one line
// rewritten in place on a terminal, otherwise a line every ten seconds.
class Progress {
public:
    Progress(int frames, bool quiet) : frames_(frames), quiet_(quiet), tty_(isatty(2) == 1) {}

    void frameDone(int frame) {
        if (quiet_) return;
        const auto now = Clock::now();
        const auto gap = tty_ ? std::chrono::seconds(1) : std::chrono::seconds(10);
        if (now - last_ < gap) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "%stanksim-render: frame %d of %d (%d%%)%s", tty_ ? "\r" : "", frame,
                     frames_, static_cast<int>(100.0 * frame / frames_), tty_ ? "" : "\n");
        std::fflush(stderr);
    }

    void finish(const std::string& output) {
        if (!shown_) return;
        std::fprintf(stderr, "%stanksim-render: %d frames done, wrote %s\n", tty_ ? "\r" : "",
                     frames_, output.c_str());
    }

private:
    using Clock = std::chrono::steady_clock;
    int frames_;
    bool quiet_;
    bool tty_;
    bool shown_ = false;
    Clock::time_point last_ = Clock::now();
};

int fail(const std::string& message) {
    std::fprintf(stderr, "tanksim-render: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tsim::render::Parsed parsed = tsim::render::parseOptions(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr,
                     "tanksim-render: %s\nTry 'tanksim-render --help' for more information.\n",
                     parsed.error.c_str());
        return 2;
    }
    const Options& o = parsed.options;
    if (o.help) {
        std::fputs(tsim::render::usage().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::puts("tanksim-render " TANKSIM_VERSION);
        return 0;
    }

    // Every file this run will write; unless told to, stop before the run if
    // any of them is there already.
    const int pictures = o.every > 0 ? o.frames / o.every : 0;
    if (!o.force) {
        for (int n = 1; n <= pictures; ++n) {
            const std::string name = tsim::render::sequenceName(o.output, n);
            if (QFileInfo::exists(QString::fromStdString(name)))
                return fail(name + " exists; nothing written (--force replaces it)");
        }
        if (QFileInfo::exists(QString::fromStdString(o.output)))
            return fail(o.output + " exists; nothing written (--force replaces it)");
        if (!o.table.empty() && QFileInfo::exists(QString::fromStdString(o.table)))
            return fail(o.table + " exists; nothing written (--force replaces it)");
    }
    if (o.table == o.output) return fail("the table and the picture cannot both be " + o.output);

    try {
        // The tank as the window starts it, with the sliders and the heater
        // set before the first frame.
        tsim::Random random(o.seed);
        const bool heater = o.heater;
        tsim::Simulation sim(random, [heater] { return heater; });
        tsim::Layout layout;
        layout.viscosityPosition = o.viscosity;
        sim.create(layout);
        sim.vel1 = tsim::model::jetSpeedAt(o.left);
        sim.vel2 = tsim::model::jetSpeedAt(o.right);

        tsim::Bitmap bitmap(tsim::bitmapWidth, tsim::bitmapHeight);
        Progress progress(o.frames, o.quiet);
        std::string error;

        // The table: its settings, an empty line, the header, then the rows.
        TableFile table;
        const tsim::CsvFormat csv;
        tsim::QuantityRow row;
        if (!o.table.empty()) {
            if (!table.open(o.table, o.force, error))
                return fail("cannot write " + o.table + ": " + error);
            const tsim::RunFacts run{.viscosity = o.viscosity,
                                     .left = o.left,
                                     .right = o.right,
                                     .heater = o.heater,
                                     .seed = o.seed};
            tsim::appendCsvMetadata(table.text(), run, csv);
            table.text() += "\r\n";
            tsim::appendCsvHeader(table.text(), csv);
        }
        const int rowEvery = o.every > 0 ? o.every : 1;

        for (int frame = 1; frame <= o.frames; ++frame) {
            try {
                sim.advance();
            } catch (const std::exception& e) {
                return fail("frame " + std::to_string(frame) + ": " + e.what());
            }
            if (!o.table.empty() && frame % rowEvery == 0) {
                tsim::measure(sim, {.frame = frame, .heater = heater}, row);
                tsim::appendCsvRow(table.text(), row.data(), csv);
                if (!table.flush(error)) return fail("cannot write " + o.table + ": " + error);
            }
            if (o.every > 0 && frame % o.every == 0) {
                tsim::redraw(sim, bitmap);
                const std::string name = tsim::render::sequenceName(o.output, frame / o.every);
                if (!writePng(tsim::imageView(bitmap), name, o, error))
                    return fail("cannot write " + name + ": " + error);
            }
            progress.frameDone(frame);
        }
        // The picture of the last frame (drawn above already when it was one
        // of the sequence); after no frame at all, the blank bitmap.
        if (o.frames > 0 && !(o.every > 0 && o.frames % o.every == 0)) tsim::redraw(sim, bitmap);
        if (!writePng(tsim::imageView(bitmap), o.output, o, error))
            return fail("cannot write " + o.output + ": " + error);
        if (!o.table.empty() && !table.finish(error))
            return fail("cannot write " + o.table + ": " + error);
        progress.finish(o.output);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
