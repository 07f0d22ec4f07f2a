// The page's side of the simulation: the tank, its picture and the board's
// replies, behind a handful of plain C functions that the page's script calls.
//
// Everything the page shows comes from here, so the page runs the same core,
// draws the same picture and reads the same replies as the window. The
// picture's bytes are red, green, blue and alpha in memory, so the page hands
// them to the canvas as they are.

#include <emscripten/emscripten.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "link/linkview.h"
#include "link/ports.h"
#include "link/protocol.h"
#include "link/session.h"
#include "link/usbdevices.h"
#include "render/bitmap.h"
#include "render/picture.h"
#include "render/redraw.h"
#include "sim/quantities.h"
#include "sim/runsettings.h"
#include "sim/simulation.h"
#include "sim/table.h"
#include "solver/controls.h"
#include "solver/random.h"

namespace {

struct Tank {
    explicit Tank(tsim::Random r) : random(r), sim(random, [this] { return heater; }) {}
    tsim::Random random;
    tsim::Simulation sim;
    bool heater = false;
    std::int64_t frames = 0;  // frames run since the start
    tsim::RunFacts run;       // the seed and the sliders as they stand
    tsim::Bitmap bitmap{tsim::bitmapWidth, tsim::bitmapHeight, tsim::PixelOrder::rgbaBytes};
};

std::unique_ptr<Tank> tank;
std::string lastError;

// The link's session: its rules for the page as for the window; and what
// the page shows of it after each event.
tsim::LinkSession session;
tsim::LinkView view;
std::string linkMessage;  // the text of the link's last failure

// Bytes from the board, and the browser's reason for a failed open, are
// copied here by the page before the event that reads them.
constexpr int linkBufferSize = 4096;
unsigned char linkBuffer[linkBufferSize];

std::int64_t ms(double now) { return static_cast<std::int64_t>(now); }

const char* told(double now, const tsim::LinkReply& reply = {}) {
    return view.told(session, ms(now), reply);
}

// Runs `step`; the message of what escapes it, or null when it ran to its end.
template <class Step>
const char* guarded(Step&& step) {
    try {
        step();
        return nullptr;
    } catch (const std::exception& e) {
        lastError = e.what();
    } catch (...) {
        lastError = "Unknown error";
    }
    return lastError.c_str();
}

bool position(int p) { return p >= 0 && p <= tsim::model::sliderMax; }

}  // namespace

extern "C" {

// A fresh tank as the window starts it, with the sliders at the given
// positions. `seed` is a decimal number from 0 to 2^64 - 1, or empty for one
// from the clock. Returns false, keeping no tank, when an argument is out of range.
EMSCRIPTEN_KEEPALIVE bool tsim_start(const char* seed, int viscosity, int left, int right,
                                     bool heater) {
    tank.reset();
    if (!position(viscosity) || !position(left) || !position(right)) return false;
    const std::string_view text(seed);
    std::uint64_t value = 0;
    if (!text.empty()) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) return false;
    }
    if (text.empty()) value = tsim::Random::clockSeed();
    tank = std::make_unique<Tank>(tsim::Random(value));
    tank->heater = heater;
    tank->run.seed = value;
    tank->run.viscosity = viscosity;
    tank->run.left = left;
    tank->run.right = right;
    tsim::Layout layout;
    layout.viscosityPosition = viscosity;
    tank->sim.create(layout);
    tank->sim.vel1 = tsim::model::jetSpeedAt(left);
    tank->sim.vel2 = tsim::model::jetSpeedAt(right);
    return true;
}

// Setting `name` of the page's address (frames, seed, viscosity, left or
// right) given as `text`, as tanksim-render takes its options: null when it is
// one, else the range it is not in, "a seed from 0 to ...".
EMSCRIPTEN_KEEPALIVE const char* tsim_setting_problem(const char* name, const char* text) {
    lastError = tsim::runsettings::problem(name, text);
    return lastError.empty() ? nullptr : lastError.c_str();
}

// The sliders' range, 0 (top) to tsim_slider_max() (bottom), where the
// viscosity slider starts (the valves start at the bottom), and the positions
// an arrow key and a page key move.
EMSCRIPTEN_KEEPALIVE int tsim_slider_max() { return tsim::model::sliderMax; }
EMSCRIPTEN_KEEPALIVE int tsim_viscosity_start() { return tsim::model::viscosityStartPosition; }
EMSCRIPTEN_KEEPALIVE int tsim_slider_single_step() { return tsim::model::sliderSingleStep; }
EMSCRIPTEN_KEEPALIVE int tsim_slider_page_step() { return tsim::model::sliderPageStep; }
// What a slider position sets: the viscosity, and a valve's jet speed.
EMSCRIPTEN_KEEPALIVE double tsim_viscosity_at(int p) { return tsim::model::viscosityAt(p); }
EMSCRIPTEN_KEEPALIVE double tsim_jet_speed_at(int p) { return tsim::model::jetSpeedAt(p); }
// The frame timer's interval in milliseconds, and the window's client area and
// paint area.
EMSCRIPTEN_KEEPALIVE int tsim_frame_ms() { return tsim::model::frameMs; }
EMSCRIPTEN_KEEPALIVE int tsim_client_width() { return tsim::model::clientWidth; }
EMSCRIPTEN_KEEPALIVE int tsim_client_height() { return tsim::model::paintHeight; }
EMSCRIPTEN_KEEPALIVE int tsim_paint_width() { return tsim::model::tankWidth; }

// The sliders and the Heater box, as their handlers in the window set them.
EMSCRIPTEN_KEEPALIVE void tsim_set_viscosity(int p) {
    if (!tank || !position(p)) return;
    tank->sim.diff = tsim::model::viscosityAt(p);
    tank->run.viscosity = p;
}
EMSCRIPTEN_KEEPALIVE void tsim_set_left(int p) {
    if (!tank || !position(p)) return;
    tank->sim.vel1 = tsim::model::jetSpeedAt(p);
    tank->run.left = p;
}
EMSCRIPTEN_KEEPALIVE void tsim_set_right(int p) {
    if (!tank || !position(p)) return;
    tank->sim.vel2 = tsim::model::jetSpeedAt(p);
    tank->run.right = p;
}
EMSCRIPTEN_KEEPALIVE void tsim_set_heater(bool on) {
    if (tank) tank->heater = on;
}

// One frame of the solver and the tracers; the error's message when a stage
// failed (the frame stops there), else null.
EMSCRIPTEN_KEEPALIVE const char* tsim_advance() {
    return guarded([] {
        ++tank->frames;
        tank->sim.advance();
    });
}

// Draws the current frame into the picture; the error's message, else null.
EMSCRIPTEN_KEEPALIVE const char* tsim_draw() {
    return guarded([] { tsim::redraw(tank->sim, tank->bitmap); });
}

// The picture: width x height pixels of four bytes (red, green, blue, alpha),
// row after row with no gap.
EMSCRIPTEN_KEEPALIVE int tsim_width() { return tsim::bitmapWidth; }
EMSCRIPTEN_KEEPALIVE int tsim_height() { return tsim::bitmapHeight; }
EMSCRIPTEN_KEEPALIVE const unsigned char* tsim_pixels() {
    return reinterpret_cast<const unsigned char*>(tank->bitmap.pixels());
}

// ---- The link to the board: one call for each event of the page's Web
// Serial, each returning the view of what the page shows and does next (a
// JSON text, link/linkview.h), which holds until the next call. `now` is in
// milliseconds on performance.now()'s clock.

// Where the page puts up to tsim_link_buffer_size() bytes before an event
// that reads them (bytes, failed).
EMSCRIPTEN_KEEPALIVE unsigned char* tsim_link_buffer() { return linkBuffer; }
EMSCRIPTEN_KEEPALIVE int tsim_link_buffer_size() { return linkBufferSize; }

// The page has loaded: what the browser has. Open follows Web Serial (the
// browser's chooser finds the board); Setup's port names no device.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_start(bool webSerial, bool securePage, double now) {
    view.browser(webSerial, securePage);
    session.devices(webSerial && securePage, false);
    return told(now);
}
// The devices there, as the window tells them: Open's, and Setup's port's.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_devices(bool open, bool setup, double now) {
    session.devices(open, setup);
    return told(now);
}
// Setup, and a speed for the next Open (such as a firmware's just flashed).
EMSCRIPTEN_KEEPALIVE const char* tsim_link_setup(double now) {
    session.setup();
    return told(now);
}
EMSCRIPTEN_KEEPALIVE const char* tsim_link_baud(int baud, double now) {
    session.setBaud(baud);
    return told(now);
}
// Open's click: closes the link when it is open (action "close"), else asks
// for the port to be chosen and opened (action "open").
EMSCRIPTEN_KEEPALIVE const char* tsim_link_open(double now) {
    tsim::LinkReply reply;
    if (session.state() == tsim::LinkState::open) {
        session.closed();
        reply.action = tsim::LinkAction::close;
    } else {
        reply.action = tsim::LinkAction::open;
    }
    return told(now, reply);
}
// The port opened.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_opened(double now) {
    session.opened(ms(now));
    return told(now);
}
// The browser refused the open: `alreadyOpen` for a port open already, the
// browser's reason (`length` bytes of UTF-8) in the buffer. The text is the
// failure's message.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_failed(bool alreadyOpen, int length, double now) {
    if (length < 0 || length > linkBufferSize) length = 0;
    const std::string_view reason(reinterpret_cast<const char*>(linkBuffer),
                                  static_cast<std::size_t>(length));
    linkMessage = tsim::browserOpenFailureMessage(
        alreadyOpen ? tsim::BrowserOpenFailure::alreadyOpen : tsim::BrowserOpenFailure::refused,
        reason);
    tsim::LinkReply reply;
    reply.text = linkMessage;
    return told(now, reply);
}
// `count` bytes from the board in the buffer: parsed into the left jet's
// speed; the lamp command to write again with the first reply, if any.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_bytes(int count, double now) {
    tsim::LinkReply reply;
    if (tank && count >= 0 && count <= linkBufferSize) {
        const tsim::Received r =
            session.received(std::string_view(reinterpret_cast<const char*>(linkBuffer),
                                              static_cast<std::size_t>(count)),
                             tank->sim.vel1, ms(now));
        reply.readings = r.readings;
        reply.write = r.resend;
    }
    return told(now, reply);
}
// The board's port went away, with the system's error number, 0 where the
// browser tells none (the next write fails with browserWriteFailureCode).
EMSCRIPTEN_KEEPALIVE const char* tsim_link_gone(int code, double now) {
    session.deviceGone(code != 0 ? code : tsim::browserWriteFailureCode);
    return told(now);
}
// A write of the link opened as `generation` failed: when that link is the
// one open, it is closed, its port to be dropped, with the message to show.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_write_failed(unsigned generation, double now) {
    tsim::LinkReply reply;
    if (session.writeFailed(generation)) {
        linkMessage = tsim::writeFailureMessage(tsim::browserWriteFailureCode);
        reply.text = linkMessage;
        reply.action = tsim::LinkAction::drop;
    }
    return told(now, reply);
}
// LED on or off: the command to write.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_lamp(bool on, double now) {
    tsim::LinkReply reply;
    reply.write = session.lamp(on);
    return told(now, reply);
}
// The frame: the poll to write while the link is open.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_frame(double now) {
    tsim::LinkReply reply;
    reply.write = session.poll();
    return told(now, reply);
}
// The page closes the link (it stops, or the flasher takes the port).
EMSCRIPTEN_KEEPALIVE const char* tsim_link_close(double now) {
    session.closed();
    return told(now);
}
// The view as it stands, for a part of the page that starts to show it.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_view(double now) {
    return view.current(session, ms(now));
}
EMSCRIPTEN_KEEPALIVE const char* tsim_link_silent_text() { return tsim::silentBoardText; }
// For the tests only: a fresh session, as at start-up.
EMSCRIPTEN_KEEPALIVE const char* tsim_link_reset(double now) {
    session = tsim::LinkSession();
    return told(now);
}

// The line's settings (link/ports.h) as a JSON text: Web Serial's options
// for an open but the speed, and the time a write may take, that of the
// desktop's writes: {"options": {...}, "writeTimeout": {"ms": M, "perByteMs": B}}.
EMSCRIPTEN_KEEPALIVE const char* tsim_line_settings() {
    const tsim::ports::Line& line = tsim::ports::line;
    static std::string text;
    text = std::string("{\"options\":{\"dataBits\":") + std::to_string(line.dataBits)
           + ",\"stopBits\":" + std::to_string(line.stopBits) + ",\"parity\":\""
           + (line.parity ? "even" : "none") + "\",\"flowControl\":\""
           + (line.flowControl ? "hardware" : "none")
           + "\",\"bufferSize\":" + std::to_string(line.bufferSize)
           + "},\"writeTimeout\":{\"ms\":" + std::to_string(tsim::ports::writeTimeoutBaseMs)
           + ",\"perByteMs\":" + std::to_string(tsim::ports::writeTimeoutPerByteMs) + "}}";
    return text.c_str();
}
// The firmware images the board set-up view offers, one for each line speed
// of the window's ports (link/ports.h), Open's first, as a JSON list:
// [{"baud": 9600, "label": "9600 baud, for Open"}, ...].
EMSCRIPTEN_KEEPALIVE const char* tsim_firmware_choices() {
    static std::string text;
    text = "[";
    for (const tsim::ports::Port& port : tsim::ports::known) {
        if (text.size() > 1) text += ',';
        const std::string baud = std::to_string(port.baud);
        const bool open = std::string_view(port.name) == tsim::ports::openPort.name;
        text += "{\"baud\":" + baud + ",\"label\":\"" + baud + " baud, "
                + (open ? "for Open" : "for Setup, then Open") + "\"}";
    }
    text += ']';
    return text.c_str();
}

// What the page's tests read back: the jet speeds, the viscosity, the heater.
EMSCRIPTEN_KEEPALIVE double tsim_vel1() { return tank ? tank->sim.vel1 : 0; }
EMSCRIPTEN_KEEPALIVE double tsim_vel2() { return tank ? tank->sim.vel2 : 0; }
EMSCRIPTEN_KEEPALIVE double tsim_diff() { return tank ? tank->sim.diff : 0; }
EMSCRIPTEN_KEEPALIVE bool tsim_heater() { return tank && tank->heater; }

// For the tests only: a left jet of any speed, such as one that overflows.
EMSCRIPTEN_KEEPALIVE void tsim_force_left_jet(double speed) {
    if (tank) tank->sim.vel1 = speed;
}

}  // extern "C"

// ---- The board as the flasher finds it: its USB identity
// (link/usbdevices.h), from the vendor and product IDs of Web Serial's
// getInfo(), and whether tanksim's firmware answers.

namespace {
std::string usbText;  // the text of the last call below
const char* usbAnswer(std::string text) {
    usbText = std::move(text);
    return usbText.empty() ? nullptr : usbText.c_str();
}
bool usbIds(int vendor, int product) {
    return vendor >= 0 && vendor <= 0xFFFF && product >= 0 && product <= 0xFFFF;
}
}  // namespace

extern "C" {

// What was found: "an Uno R3", "a board with a CH340 USB chip".
EMSCRIPTEN_KEEPALIVE const char* tsim_usb_description(int vendor, int product) {
    if (!usbIds(vendor, product)) return nullptr;
    return usbAnswer(tsim::usb::deviceDescription(static_cast<std::uint16_t>(vendor),
                                                  static_cast<std::uint16_t>(product)));
}
// The USB chip's name, null where the table does not know the IDs.
EMSCRIPTEN_KEEPALIVE const char* tsim_usb_chip(int vendor, int product) {
    if (!usbIds(vendor, product)) return nullptr;
    const tsim::usb::KnownDevice* d = tsim::usb::findDevice(static_cast<std::uint16_t>(vendor),
                                                            static_cast<std::uint16_t>(product));
    return d ? d->chip : nullptr;
}
// The message declining a board that takes no ATmega328P firmware, else null.
EMSCRIPTEN_KEEPALIVE const char* tsim_usb_declined(int vendor, int product) {
    if (!usbIds(vendor, product)) return nullptr;
    return usbAnswer(tsim::usb::declinedMessage(static_cast<std::uint16_t>(vendor),
                                                static_cast<std::uint16_t>(product)));
}
// The poll tanksim's firmware answers with a reading, which tells the
// flasher that the firmware runs where no bootloader answered.
EMSCRIPTEN_KEEPALIVE const char* tsim_poll_word() { return tsim::protocol::poll; }
// Where the chip's driver is for Windows and macOS; with IDs out of range
// (no chip known), the same for every chip the table knows.
EMSCRIPTEN_KEEPALIVE const char* tsim_usb_driver(int vendor, int product) {
    if (!usbIds(vendor, product)) return usbAnswer(tsim::usb::driverList());
    return usbAnswer(tsim::usb::driverAdvice(static_cast<std::uint16_t>(vendor),
                                             static_cast<std::uint16_t>(product)));
}

}  // extern "C"

// ---- What a run measures after each frame (sim/quantities.h) and its table
// as CSV text (sim/table.h), for the page's record and its export.

namespace {

tsim::QuantityRow measured;   // tsim_measure's row
tsim::QuantityRow csvValues;  // the row tsim_csv_row formats
std::string csvText;

// The format of `separator` and `decimal` (character codes), when it is one
// the table is written in.
bool csvFormat(int separator, int decimal, tsim::CsvFormat& f) {
    f = {static_cast<char>(separator), static_cast<char>(decimal)};
    return separator == f.separator && decimal == f.decimal && tsim::validCsvFormat(f);
}

}  // namespace

extern "C" {

// The columns, 0 .. tsim_quantity_count() - 1: their keys, names and units;
// null past the last.
EMSCRIPTEN_KEEPALIVE int tsim_quantity_count() { return tsim::quantityCount; }
EMSCRIPTEN_KEEPALIVE const char* tsim_quantity_key(int c) {
    return c >= 0 && c < tsim::quantityCount ? tsim::quantities[c].key.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const char* tsim_quantity_name(int c) {
    return c >= 0 && c < tsim::quantityCount ? tsim::quantities[c].name.data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE const char* tsim_quantity_unit(int c) {
    return c >= 0 && c < tsim::quantityCount ? tsim::quantities[c].unit.data() : nullptr;
}

// Measures the tank as the last frame left it, with the link's last reading
// and lamp command and the heater, into tsim_quantity_count() doubles (NaN
// where a column has no value), and returns them; null before the start. The
// frame is the number of frames run since the start, the first being 1.
EMSCRIPTEN_KEEPALIVE const double* tsim_measure() {
    if (!tank) return nullptr;
    const tsim::FrameFacts facts{.frame = tank->frames,
                                 .heater = tank->heater,
                                 .reading = session.reading(),
                                 .lamp = session.lastLamp()};
    tsim::measure(tank->sim, facts, measured);
    return measured.data();
}

// Where the page puts a stored row, tsim_quantity_count() doubles (NaN for an
// empty field), before tsim_csv_row formats it.
EMSCRIPTEN_KEEPALIVE double* tsim_csv_values() { return csvValues.data(); }

// The table's text with `separator` (',' ';' or tab, as a character code)
// and `decimal` ('.' or ','), each line ended by CR LF: the header row, the
// row of tsim_csv_values(), and the metadata lines of the run (the seed and
// the sliders as they stand now, the heater, the version, the next Open's line
// speed). Null for a format the table is not written in, and the metadata
// also before the start. The text stays until the next of these calls.
EMSCRIPTEN_KEEPALIVE const char* tsim_csv_header(int separator, int decimal) {
    tsim::CsvFormat f;
    if (!csvFormat(separator, decimal, f)) return nullptr;
    csvText.clear();
    tsim::appendCsvHeader(csvText, f);
    return csvText.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* tsim_csv_row(int separator, int decimal) {
    tsim::CsvFormat f;
    if (!csvFormat(separator, decimal, f)) return nullptr;
    csvText.clear();
    tsim::appendCsvRow(csvText, csvValues.data(), f);
    return csvText.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* tsim_csv_metadata(int separator, int decimal) {
    tsim::CsvFormat f;
    if (!tank || !csvFormat(separator, decimal, f)) return nullptr;
    tsim::RunFacts run = tank->run;
    run.heater = tank->heater;
    run.firmwareBaud = session.baud();
    csvText.clear();
    tsim::appendCsvMetadata(csvText, run, f);
    return csvText.c_str();
}

}  // extern "C"
