// tanksim-soak: run the headless simulation for many frames at extreme settings
// and check after every frame that the state stays sound.
//
//   tanksim-soak [FRAMES] [--seed S] [--steady]
//
// FRAMES defaults to 100000. Without --steady the valve speeds, the left jet's
// board reading, the viscosity and the heater change at random every few
// hundred frames; with --steady both jets stay at 40, the heater on and the
// viscosity at its highest. Exits non-zero on the first violation. The last
// line reports the largest |velocity| and temperature seen.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/simulation.h"
#include "solver/controls.h"
#include "solver/fperror.h"
#include "solver/model.h"
#include "solver/reading.h"
#include "tools/soakcheck.h"

namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

std::vector<const double*> arrayAddresses(const tsim::SimState& s) {
    return {s.vx.data(),          s.vy.data(),          s.vxtemp.data(),      s.vytemp.data(),
            s.temperature.data(), s.temp_temp.data(),   s.markerx.data(),     s.markery.data(),
            s.markerxold.data(),  s.markeryold.data(),  s.markerxold2.data(), s.markeryold2.data(),
            s.markerxold3.data(), s.markeryold3.data(), s.markervel.data()};
}

int usage(const char* why) {
    std::fprintf(stderr, "tanksim-soak: %s\nusage: tanksim-soak [FRAMES] [--seed S] [--steady]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long frames = 100000;
    std::uint64_t seed = 1;
    bool steady = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        char* end = nullptr;
        if (arg == "--steady") {
            steady = true;
        } else if (arg == "--seed" && a + 1 < argc) {
            seed = std::strtoull(argv[++a], &end, 10);
            if (*end != '\0') return usage("the seed must be a whole number");
        } else if (!arg.empty() && arg[0] != '-') {
            frames = std::strtol(arg.c_str(), &end, 10);
            if (*end != '\0' || frames < 1) return usage("FRAMES must be a positive whole number");
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }

    tsim::Random random(seed);
    tsim::Random settings(seed ^ 0x5eed5eedULL);  // apart from the simulation's own draws
    bool heater = steady;
    tsim::Simulation sim(random, [&heater] { return heater; });
    sim.create();

    double jetLimit = tsim::model::topJetSpeed;  // largest jet speed set so far
    auto setSpeeds = [&](double vel1, double vel2) {
        sim.vel1 = vel1;
        sim.vel2 = vel2;
        jetLimit = std::max({jetLimit, vel1, vel2});
    };
    if (steady) {
        setSpeeds(tsim::model::topJetSpeed, tsim::model::topJetSpeed);
        sim.diff = tsim::model::viscosityAt(0);
    }

    const auto addresses = arrayAddresses(sim);
    long rssAfterWarmUp = 0;
    double maxSpeed = 0, maxTemperature = 0;
    long nextChange = 0;
    for (long frame = 1; frame <= frames; ++frame) {
        if (!steady && frame >= nextChange) {
            auto position = [&] {
                return static_cast<int>(settings.uniform() * (tsim::model::sliderMax + 1));
            };
            double vel1 = tsim::model::jetSpeedAt(position());
            if (settings.uniform() < 0.25) {
                // A board reading, up to the largest 32-bit value.
                const auto reading = static_cast<std::int64_t>(settings.uniform() * 2147483648.0);
                vel1 = tsim::model::readingSpeed(reading);
            }
            setSpeeds(vel1, tsim::model::jetSpeedAt(position()));
            sim.diff = tsim::model::viscosityAt(position());
            heater = settings.uniform() < 0.5;
            nextChange = frame + 100 + static_cast<long>(settings.uniform() * 400);
        }
        try {
            sim.advance();
        } catch (const tsim::FloatingPointError& e) {
            std::printf("frame %ld: %s\n", frame, e.what());
            return 1;
        }
        // The jet cells hold 0.7 * speed; the flow they drive stays below a few times that.
        const tsim::Health h =
            tsim::checkHealth(sim, 4 * tsim::model::jetVelocityFactor * jetLimit + 10);
        maxSpeed = std::max(maxSpeed, h.maxSpeed);
        maxTemperature = std::max(maxTemperature, h.maxTemperature);
        if (!h.problem.empty()) {
            std::printf("frame %ld: %s\n", frame, h.problem.c_str());
            return 1;
        }
        if (arrayAddresses(sim) != addresses) {
            std::printf("frame %ld: an array was reallocated\n", frame);
            return 1;
        }
        if (frame == std::min(frames, 100L)) rssAfterWarmUp = residentKiB();
        if (frame % 10000 == 0) {
            std::printf("frame %ld: max |v| %.6g, max temperature %.6g, resident %ld KiB\n", frame,
                        maxSpeed, maxTemperature, residentKiB());
            std::fflush(stdout);
        }
    }
    const long rss = residentKiB();
    if (rss > rssAfterWarmUp + 1024) {
        std::printf("memory grew from %ld KiB to %ld KiB\n", rssAfterWarmUp, rss);
        return 1;
    }
    std::printf("%ld frames sound: max |v| %.9g, max temperature %.9g\n", frames, maxSpeed,
                maxTemperature);
    return 0;
}
