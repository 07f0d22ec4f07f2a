#include "tracers/logarithm.h"

#include <cmath>

#if defined(__EMSCRIPTEN__)

// WebAssembly's C library takes the logarithm of a normal x = 2^k z (z in
// [0x1.6p-1, 0x1.6p0)) from one of 128 subintervals of z: with its centre c,
// log x = k ln 2 + log c + log1p(z / c - 1), the last a polynomial in
// r = (z - c) / c; near 1 a longer polynomial in x - 1 stands alone. Without a
// fused multiply-add every step is an exact rounding of the one before, so the
// same operations on the same table entries give the same value in any lane.
// Lanes are done two at a time; a vector holding a value that is not normal
// and positive (0, a subnormal, a negative, an infinity or NaN) goes to the
// library, value by value.

#ifndef TANKSIM_TRACERS_LOG_DATA
#define TANKSIM_TRACERS_LOG_DATA
// The library's tables, laid out as it declares them (it has no fused
// multiply-add, so the second table, of c split in two, is there).
extern "C" const struct MuslLogData {
    double ln2hi, ln2lo;
    double poly[5];       // A[0..4]
    double poly1[11];     // B[0..10]
    double tab[128][2];   // 1 / c, log c
    double tab2[128][2];  // c, in two parts
} __log_data;
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tracers/logarithm.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The logarithm of lanes that are all normal and positive, as the library
// forms it.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V Log(D d, V x) {
    const MuslLogData& L = __log_data;
    const hn::RebindToUnsigned<D> du;
    const hn::RebindToSigned<D> di;
    const auto ix = hn::BitCast(du, x);

    // Away from 1: x = 2^k z.
    const auto tmp = hn::Sub(ix, hn::Set(du, 0x3fe6000000000000ULL));
    const auto i = hn::And(hn::ShiftRight<45>(tmp), hn::Set(du, 127));
    const V z = hn::BitCast(d, hn::Sub(ix, hn::And(tmp, hn::Set(du, 0xfffULL << 52))));
    // Entry i of each table: two doubles side by side.
    V invc, logc, chi, clo;
    if constexpr (hn::MaxLanes(d) == 2) {
        // Both of an entry in one load, then the firsts and the seconds paired.
        const auto entry = [&](const double(*table)[2], V& first, V& second) HWY_ATTR {
            const V e0 = hn::LoadU(d, table[hn::ExtractLane(i, 0)]);
            const V e1 = hn::LoadU(d, table[hn::ExtractLane(i, 1)]);
            first = hn::InterleaveLower(d, e0, e1);
            second = hn::InterleaveUpper(d, e0, e1);
        };
        entry(L.tab, invc, logc);
        entry(L.tab2, chi, clo);
    } else {
        const auto at = hn::BitCast(di, hn::Add(i, i));
        const auto next = hn::Add(at, hn::Set(di, 1));
        invc = hn::GatherIndex(d, &L.tab[0][0], at);
        logc = hn::GatherIndex(d, &L.tab[0][0], next);
        chi = hn::GatherIndex(d, &L.tab2[0][0], at);
        clo = hn::GatherIndex(d, &L.tab2[0][0], next);
    }
    const V r = hn::Mul(hn::Sub(hn::Sub(z, chi), clo), invc);
    // k = tmp >> 52 (arithmetic, |k| < 2^11) as a double, exactly: k + 2^11
    // shifted out of tmp + 2^63, added to the bits of 1.5 * 2^52, less both.
    const V magic = hn::Set(d, 0x1.8p52);
    const auto kBiased = hn::ShiftRight<52>(hn::Xor(tmp, hn::Set(du, 1ULL << 63)));
    const V kd = hn::Sub(hn::BitCast(d, hn::Add(kBiased, hn::BitCast(du, magic))),
                         hn::Set(d, 0x1.8p52 + 2048));
    const V w = hn::Add(hn::Mul(kd, hn::Set(d, L.ln2hi)), logc);
    const V hi = hn::Add(w, r);
    const V lo = hn::Add(hn::Add(hn::Sub(w, hi), r), hn::Mul(kd, hn::Set(d, L.ln2lo)));
    const V r2 = hn::Mul(r, r);
    const auto A = [&](int n) HWY_ATTR { return hn::Set(d, L.poly[n]); };
    const V p =
        hn::Add(hn::Add(A(1), hn::Mul(r, A(2))), hn::Mul(r2, hn::Add(A(3), hn::Mul(r, A(4)))));
    const V far = hn::Add(hn::Add(hn::Add(lo, hn::Mul(r2, A(0))), hn::Mul(hn::Mul(r, r2), p)), hi);

    // Near 1: 1 - 2^-4 <= x < 1 + 0x1.09p-4.
    const auto nearOne = hn::And(hn::Ge(x, hn::Set(d, 0x1.ep-1)), hn::Lt(x, hn::Set(d, 0x1.109p0)));
    if (hn::AllFalse(d, nearOne)) return far;
    const auto B = [&](int n) HWY_ATTR { return hn::Set(d, L.poly1[n]); };
    const V s = hn::Sub(x, hn::Set(d, 1.0));
    const V s2 = hn::Mul(s, s);
    const V s3 = hn::Mul(s, s2);
    const auto q = [&](int n, V next) HWY_ATTR {  // B[n] + s B[n+1] + s2 B[n+2] + s3 next
        return hn::Add(hn::Add(hn::Add(B(n), hn::Mul(s, B(n + 1))), hn::Mul(s2, B(n + 2))),
                       hn::Mul(s3, next));
    };
    const V y = hn::Mul(s3, q(1, q(4, q(7, B(10)))));
    const V big = hn::Mul(s, hn::Set(d, 0x1p27));
    const V shi = hn::Sub(hn::Add(s, big), big);
    const V slo = hn::Sub(s, shi);
    const V w1 = hn::Mul(hn::Mul(shi, shi), B(0));
    const V hi1 = hn::Add(s, w1);
    V lo1 = hn::Add(hn::Sub(s, hi1), w1);
    lo1 = hn::Add(lo1, hn::Mul(hn::Mul(B(0), slo), hn::Add(shi, s)));
    const V near = hn::Add(hn::Add(y, lo1), hi1);
    return hn::IfThenElse(nearOne, near, far);
}

void TakeLogarithms(double* HWY_RESTRICT values, int n) {
    const hn::ScalableTag<double> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int at = 0;
    for (; at + lanes <= n; at += lanes) {
        const auto x = hn::LoadU(d, values + at);
        // Normal and positive: not below the least normal, not infinite, not NaN.
        const auto normal =
            hn::And(hn::Ge(x, hn::Set(d, 0x1p-1022)), hn::Lt(x, hn::Set(d, HUGE_VAL)));
        if (HWY_LIKELY(hn::AllTrue(d, normal))) {
            hn::StoreU(Log(d, x), d, values + at);
        } else {
            for (int k = at; k < at + lanes; ++k) values[k] = std::log(values[k]);
        }
    }
    for (; at < n; ++at) values[at] = std::log(values[at]);
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tsim {

HWY_EXPORT(TakeLogarithms);

void takeLogarithms(double* values, int n) { HWY_DYNAMIC_DISPATCH(TakeLogarithms)(values, n); }

}  // namespace tsim
#endif  // HWY_ONCE

#else  // !__EMSCRIPTEN__

namespace tsim {

void takeLogarithms(double* values, int n) {
    for (int k = 0; k < n; ++k) values[k] = std::log(values[k]);
}

}  // namespace tsim

#endif
