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

// Write `picture` as a PNG at `path`. Without `replace` an existing file is
// never touched (the file is created only if it is not there); with it the
// file is replaced as a whole or not at all.
bool writePng(const QImage& picture, const std::string& path, const Options& o,
              std::string& error) {
    QImage out = o.width > 0 && o.width != picture.width()
                     ? picture.scaledToWidth(o.width, Qt::SmoothTransformation)
                     : picture;
    if (o.palette) out = out.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    const QString name = QString::fromStdString(path);
    if (o.force) {
        QSaveFile file(name);
        QImageWriter writer(&file, "png");
        if (!file.open(QIODevice::WriteOnly) || !writer.write(out) || !file.commit()) {
            error = (file.errorString().isEmpty() ? writer.errorString() : file.errorString())
                        .toStdString();
            return false;
        }
        return true;
    }
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = QFileInfo::exists(name) ? "the file exists (--force replaces it)"
                                        : file.errorString().toStdString();
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(out)) {
        error = writer.errorString().toStdString();
        file.remove();
        return false;
    }
    return true;
}

// The run's table as CSV, written as the run goes. Without `replace` the file
// is created only if it is not there, and removed again when the run fails;
// with it the file is replaced at the end as a whole, or not at all.
class TableFile {
public:
    bool open(const std::string& path, bool replace, std::string& error) {
        const QString name = QString::fromStdString(path);
        if (replace)
            file_ = std::make_unique<QSaveFile>(name);
        else
            file_ = std::make_unique<QFile>(name);
        const auto mode =
            replace ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::NewOnly;
        if (!file_->open(mode)) {
            error = !replace && QFileInfo::exists(name) ? "the file exists (--force replaces it)"
                                                        : file_->errorString().toStdString();
            file_.reset();
            return false;
        }
        text_.reserve(2 * chunk);
        return true;
    }

    // The text to append; it goes to the file a chunk at a time.
    std::string& text() { return text_; }

    bool flush(std::string& error) {
        if (text_.size() < chunk) return true;
        return write(error);
    }

    bool finish(std::string& error) {
        if (!write(error)) return false;
        if (auto* save = dynamic_cast<QSaveFile*>(file_.get())) {
            if (!save->commit()) {
                error = save->errorString().toStdString();
                return false;
            }
        } else {
            if (!file_->flush()) {
                error = file_->errorString().toStdString();
                return false;
            }
            file_->close();
        }
        file_.reset();
        return true;
    }

    // A table left unfinished goes.
    ~TableFile() {
        if (!file_) return;
        if (auto* save = dynamic_cast<QSaveFile*>(file_.get()))
            save->cancelWriting();
        else
            static_cast<QFile*>(file_.get())->remove();
    }

private:
    static constexpr std::size_t chunk = 1 << 16;

    bool write(std::string& error) {
        const auto size = static_cast<qint64>(text_.size());
        if (file_->write(text_.data(), size) != size) {
            error = file_->errorString().toStdString();
            return false;
        }
        text_.clear();
        return true;
    }

    std::unique_ptr<QFileDevice> file_;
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
