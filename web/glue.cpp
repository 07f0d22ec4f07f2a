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

#include "link/protocol.h"
#include "link/reply.h"
#include "render/bitmap.h"
#include "render/picture.h"
#include "render/redraw.h"
#include "sim/simulation.h"
#include "solver/controls.h"
#include "solver/random.h"

namespace {

struct Tank {
    explicit Tank(tsim::Random r) : random(r), sim(random, [this] { return heater; }) {}
    tsim::Random random;
    tsim::Simulation sim;
    bool heater = false;
    tsim::Bitmap bitmap{tsim::bitmapWidth, tsim::bitmapHeight, tsim::PixelOrder::rgbaBytes};
    std::string readnum;        // digits from the board not yet ended by a carriage return
    std::int64_t reading = -1;  // the last reading applied
};

std::unique_ptr<Tank> tank;
std::string lastError;

// Bytes from the board are copied here by the page, then parsed.
constexpr int receiveSize = 4096;
unsigned char received[receiveSize];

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
    tank = std::make_unique<Tank>(text.empty() ? tsim::Random::fromClock() : tsim::Random(value));
    tank->heater = heater;
    tsim::Layout layout;
    layout.viscosityPosition = viscosity;
    tank->sim.create(layout);
    tank->sim.vel1 = tsim::model::jetSpeedAt(left);
    tank->sim.vel2 = tsim::model::jetSpeedAt(right);
    return true;
}

// The sliders' range, 0 (top) to tsim_slider_max() (bottom), and where the
// viscosity slider starts (the valves start at the bottom).
EMSCRIPTEN_KEEPALIVE int tsim_slider_max() { return tsim::model::sliderMax; }
EMSCRIPTEN_KEEPALIVE int tsim_viscosity_start() { return tsim::model::viscosityStartPosition; }

// The sliders and the Heater box, as their handlers in the window set them.
EMSCRIPTEN_KEEPALIVE void tsim_set_viscosity(int p) {
    if (tank && position(p)) tank->sim.diff = tsim::model::viscosityAt(p);
}
EMSCRIPTEN_KEEPALIVE void tsim_set_left(int p) {
    if (tank && position(p)) tank->sim.vel1 = tsim::model::jetSpeedAt(p);
}
EMSCRIPTEN_KEEPALIVE void tsim_set_right(int p) {
    if (tank && position(p)) tank->sim.vel2 = tsim::model::jetSpeedAt(p);
}
EMSCRIPTEN_KEEPALIVE void tsim_set_heater(bool on) {
    if (tank) tank->heater = on;
}

// One frame of the solver and the tracers; the error's message when a stage
// failed (the frame stops there), else null.
EMSCRIPTEN_KEEPALIVE const char* tsim_advance() {
    return guarded([] { tank->sim.advance(); });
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

// Where the page puts up to tsim_receive_size() bytes from the board before
// tsim_receive(count) parses them. Returns the readings applied; the last of
// them, as the board sent it, is tsim_reading() (-1 before the first).
EMSCRIPTEN_KEEPALIVE unsigned char* tsim_receive_buffer() { return received; }
EMSCRIPTEN_KEEPALIVE int tsim_receive_size() { return receiveSize; }
EMSCRIPTEN_KEEPALIVE int tsim_receive(int count) {
    if (!tank || count < 0 || count > receiveSize) return 0;
    return tsim::parseReply(
        tank->readnum, tank->sim.vel1,
        std::string_view(reinterpret_cast<const char*>(received), static_cast<std::size_t>(count)),
        &tank->reading);
}
EMSCRIPTEN_KEEPALIVE double tsim_reading() {
    return tank ? static_cast<double>(tank->reading) : -1;
}

// The words the page writes to the board: 0 the poll, 1 lamp on, 2 lamp off.
EMSCRIPTEN_KEEPALIVE const char* tsim_word(int which) {
    switch (which) {
        case 0: return tsim::protocol::poll;
        case 1: return tsim::protocol::lampOn;
        case 2: return tsim::protocol::lampOff;
        default: return "";
    }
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
