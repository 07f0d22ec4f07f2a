#include "tracers/tracers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "solver/isa.h"
#include "solver/random.h"
#include "solver/sample.h"

// The tracers move in blocks. For a block, a loop the compiler turns into vector
// code samples the velocity copies, shifts the history and computes the moved
// position before the jitter and the speed; then the block is finished tracer
// by tracer in order (logarithm of the speed measure, jitter, wall test and
// re-seed), because that is where the random numbers are drawn and a re-seed
// takes two more. Every value is formed with the same operations in the same
// order as for one tracer at a time, so the results are the same to the bit.
//
// A sampling point whose floor does not fit a 32-bit integer must raise the
// invalid flag; a block holding one is sampled the plain way, which does.

namespace tsim {

namespace {

constexpr int kBlock = 256;

[[gnu::always_inline]] inline void moveBody(SimState& s, Random& random) {
    const int Mv = s.Mv, Nv = s.Nv, R = s.vxtemp.rows();
    const double decim = s.decim;
    const double right = s.M - 2, bottom = s.N - 1;
    const double* __restrict U = s.vxtemp.data();
    const double* __restrict V = s.vytemp.data();
    double* __restrict mx = s.markerx.data();
    double* __restrict my = s.markery.data();
    double* __restrict x1 = s.markerxold.data();
    double* __restrict y1 = s.markeryold.data();
    double* __restrict x2 = s.markerxold2.data();
    double* __restrict y2 = s.markeryold2.data();
    double* __restrict x3 = s.markerxold3.data();
    double* __restrict y3 = s.markeryold3.data();
    double* __restrict vel = s.markervel.data();

    // Per tracer of a block: the position moved by the velocity, before the jitter.
    double px[kBlock], py[kBlock];

    for (int first = 1; first <= s.markerN; first += kBlock) {
        const int last = std::min(s.markerN, first + kBlock - 1);

        int bad = 0;
        for (int k = first; k <= last; ++k)
            bad |= floorMisfit(mx[k] / decim + 0.5) | floorMisfit(my[k] / decim + 0.5);

        if (!bad) {
#pragma GCC ivdep
            for (int k = first; k <= last; ++k) {
                const double x = mx[k], y = my[k];
                // A pixel position lies half a cell before the cell index it
                // samples: column 1 is met exactly at x = decim / 2.
                const double fx = x / decim + 0.5, fy = y / decim + 0.5;
                const FittingPoint p = locateFitting(fx, fy, Mv, Nv, R);
                const double u = sampleFitting(U, p);
                const double v = sampleFitting(V, p);
                px[k - first] = x + u * decim;
                py[k - first] = y + v * decim;
                vel[k] = 1 + 10 * std::sqrt(u * u + v * v);  // its logarithm follows
            }
        } else {
            for (int k = first; k <= last; ++k) {
                const double x = mx[k], y = my[k];
                const SamplePoint p = locate(x / decim + 0.5, y / decim + 0.5, Mv, Nv);
                const double u = sample(s.vxtemp, p);
                const double v = sample(s.vytemp, p);
                px[k - first] = x + u * decim;
                py[k - first] = y + v * decim;
                vel[k] = 1 + 10 * std::sqrt(u * u + v * v);
            }
        }

        // The history moves back one step: separate arrays, copied whole.
        const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(last - first + 1);
        std::memcpy(x3 + first, x2 + first, bytes);
        std::memcpy(y3 + first, y2 + first, bytes);
        std::memcpy(x2 + first, x1 + first, bytes);
        std::memcpy(y2 + first, y1 + first, bytes);
        std::memcpy(x1 + first, mx + first, bytes);
        std::memcpy(y1 + first, my + first, bytes);

        for (int k = first; k <= last; ++k) vel[k] = std::log(vel[k]);

        for (int k = first; k <= last; ++k) {
            const double nx = px[k - first] + (random.uniform() - 0.5);
            const double ny = py[k - first] + (random.uniform() - 0.5);
            mx[k] = nx;
            my[k] = ny;
            if (!(nx <= right && nx >= 0 && ny <= bottom && ny >= 0)) [[unlikely]] {
                mx[k] = random.uniform() * right;
                my[k] = random.uniform() * bottom;
                x1[k] = x2[k] = x3[k] = mx[k];
                y1[k] = y2[k] = y3[k] = my[k];
            }
        }
    }
}

[[gnu::target("avx512f")]] void moveAvx512(SimState& s, Random& random) { moveBody(s, random); }
[[gnu::target("avx2")]] void moveAvx2(SimState& s, Random& random) { moveBody(s, random); }
void moveBaseline(SimState& s, Random& random) { moveBody(s, random); }

}  // namespace

void movetracers(SimState& s, Random& random) {
    switch (currentIsa()) {
        case Isa::avx512: return moveAvx512(s, random);
        case Isa::avx2: return moveAvx2(s, random);
        case Isa::baseline: return moveBaseline(s, random);
    }
}

}  // namespace tsim
