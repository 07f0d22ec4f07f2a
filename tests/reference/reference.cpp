#include "tests/reference/reference.h"

#include <cmath>

#include "solver/fperror.h"
#include "solver/random.h"
#include "solver/solver.h"

namespace tsim::reference {

namespace {

// The clamped bilinear sample of F at (x, y), straight from its rule: the
// corners are the floors of x and y and the next integers above them; the
// weights come from those unclamped corners, and only the indices used to
// read F are clamped to 1..Mv and 1..Nv. A floor that does not fit a 32-bit
// signed integer (or NaN) raises the invalid flag and counts as 0.
double bilinear(const Grid& F, double x, double y, int Mv, int Nv) {
    double fx = std::floor(x);
    double fy = std::floor(y);
    if (!(fx >= -2147483648.0 && fx <= 2147483647.0)) {
        raiseFloatingPointErrors(fpInvalid);
        fx = 0;
    }
    if (!(fy >= -2147483648.0 && fy <= 2147483647.0)) {
        raiseFloatingPointErrors(fpInvalid);
        fy = 0;
    }
    // Corners as doubles: fx + 1 is exact however large fx is.
    const double x0 = fx, x1 = fx + 1, y0 = fy, y1 = fy + 1;
    const auto column = [Mv](double k) { return k < 1 ? 1 : k > Mv ? Mv : static_cast<int>(k); };
    const auto row = [Nv](double k) { return k < 1 ? 1 : k > Nv ? Nv : static_cast<int>(k); };
    const int c0 = column(x0), c1 = column(x1), r0 = row(y0), r1 = row(y1);
    const double a = (x1 - x) * F[c0][r0] + (x - x0) * F[c1][r0];
    const double b = (x1 - x) * F[c0][r1] + (x - x0) * F[c1][r1];
    return (y1 - y) * a + (y - y0) * b;
}

}  // namespace

void advectflow(SimState& s) {
    const int Mv = s.Mv, Nv = s.Nv;
    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) {
            s.vxtemp[i][j] = s.vx[i][j];
            s.vytemp[i][j] = s.vy[i][j];
        }
    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) {
            const double x = i - s.vxtemp[i][j];
            const double y = j - s.vytemp[i][j];
            s.vx[i][j] = bilinear(s.vxtemp, x, y, Mv, Nv);
            s.vy[i][j] = bilinear(s.vytemp, x, y, Mv, Nv);
        }
    // Without the machine's flags the errors are found in what was computed.
    checkWritten(s.vx, s.vy);
}

void advect_temp(SimState& s, Random& random, const std::function<bool()>& heater) {
    const int Mv = s.Mv, Nv = s.Nv;
    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) s.temp_temp[i][j] = s.temperature[i][j];
    for (int row = 1; row <= 3 && row <= Nv; ++row)
        for (int i = 1; i <= Mv; ++i) s.temp_temp[i][row] = 0;
    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) s.temp_temp[i][j] = 0.999 * s.temp_temp[i][j];

    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) {
            const double x = i - s.vx[i][j] + (2 * random.uniform() - 1);
            const double y = j - s.vy[i][j] + (2 * random.uniform() - 1);
            s.temperature[i][j] = bilinear(s.temp_temp, x, y, Mv, Nv);
            if (tsim::isHeaterCell(s, i, j)) {
                if (heater())
                    s.temperature[i][j] = 10;
                else
                    s.temperature[i][j] = 0.9 * s.temperature[i][j];
            }
        }
    checkWritten(s.temperature);
}

void removedivergence(SimState& s, bool diffuse) {
    const int Mv = s.Mv, Nv = s.Nv;
    Grid& vx = s.vx;
    Grid& vy = s.vy;
    Grid& X = s.vxtemp;
    Grid& Y = s.vytemp;

    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) {
            X[i][j] = vx[i][j];
            Y[i][j] = vy[i][j];
        }

    const double diff = s.diff;
    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) {
            // Neighbours beyond a wall count as 0. In a uniform field X = 1, Y = 0 the terms
            // cancel inside, but at the left wall, away from the corners, cx = (2 + 2 - 4 - 4) / 8
            // = -0.5.
            const bool l = i > 1, r = i<Mv, u = j> 1, d = j < Nv;
            const double xul = l && u ? X[i - 1][j - 1] : 0, xu = u ? X[i][j - 1] : 0,
                         xur = r && u ? X[i + 1][j - 1] : 0;
            const double xl = l ? X[i - 1][j] : 0, xc = X[i][j], xr = r ? X[i + 1][j] : 0;
            const double xdl = l && d ? X[i - 1][j + 1] : 0, xd = d ? X[i][j + 1] : 0,
                         xdr = r && d ? X[i + 1][j + 1] : 0;
            const double yul = l && u ? Y[i - 1][j - 1] : 0, yu = u ? Y[i][j - 1] : 0,
                         yur = r && u ? Y[i + 1][j - 1] : 0;
            const double yl = l ? Y[i - 1][j] : 0, yc = Y[i][j], yr = r ? Y[i + 1][j] : 0;
            const double ydl = l && d ? Y[i - 1][j + 1] : 0, yd = d ? Y[i][j + 1] : 0,
                         ydr = r && d ? Y[i + 1][j + 1] : 0;

            // Keep the order of the terms: floating-point sums depend on it, and the results are
            // compared bit for bit.
            double cx = (xdl - ydl - 2 * xd + xdr + ydr + 2 * xl - 4 * xc + 2 * xr + xul + yul
                         - 2 * xu + xur - yur)
                        / 8;
            double cy = (ydl - xdl + 2 * yd + ydr + xdr - 2 * yl - 4 * yc - 2 * yr + yul + xul
                         + 2 * yu + yur - xur)
                        / 8;
            if (diffuse) {
                cx = cx + diff * (xl + xr + xu + xd - 4 * xc);
                cy = cy + diff * (yl + yr + yu + yd - 4 * yc);
            }
            vx[i][j] = vx[i][j] + cx;
            vy[i][j] = vy[i][j] + cy;
        }
    checkWritten(vx, vy);
}

void relaxPlain(SimState& s, int passes) {
    // Earlier errors are set aside so that each pass is judged by its own, then added back at the
    // end.
    const int before = raisedFloatingPointErrors();
    for (int pass = 0; pass < passes; ++pass) {
        clearFloatingPointErrors(fpErrors);
        reference::removedivergence(s, false);
        if (raisedFloatingPointErrors()) break;
    }
    raiseFloatingPointErrors(before);
}

void movetracers(SimState& s, Random& random) {
    const int Mv = s.Mv, Nv = s.Nv;
    const double decim = s.decim;
    for (int k = 1; k <= s.markerN; ++k) {
        const double x = s.markerx[k];
        const double y = s.markery[k];

        const double u = bilinear(s.vxtemp, x / decim + 0.5, y / decim + 0.5, Mv, Nv);
        const double v = bilinear(s.vytemp, x / decim + 0.5, y / decim + 0.5, Mv, Nv);

        s.markerxold3[k] = s.markerxold2[k];
        s.markeryold3[k] = s.markeryold2[k];
        s.markerxold2[k] = s.markerxold[k];
        s.markeryold2[k] = s.markeryold[k];
        s.markerxold[k] = x;
        s.markeryold[k] = y;

        s.markerx[k] = (x + u * decim) + (random.uniform() - 0.5);
        s.markery[k] = (y + v * decim) + (random.uniform() - 0.5);

        s.markervel[k] = std::log(1 + 10 * std::sqrt(u * u + v * v));

        const double nx = s.markerx[k], ny = s.markery[k];
        if (!(nx <= s.M - 2 && nx >= 0 && ny <= s.N - 1 && ny >= 0)) {
            s.markerx[k] = random.uniform() * (s.M - 2);
            s.markery[k] = random.uniform() * (s.N - 1);
            s.markerxold[k] = s.markerxold2[k] = s.markerxold3[k] = s.markerx[k];
            s.markeryold[k] = s.markeryold2[k] = s.markeryold3[k] = s.markery[k];
        }
    }
    checkWritten(s.markerx, s.markery, s.markervel);
}

void advance(SimState& s, Random& random, bool heater) {
    reference::advectflow(s);
    reference::advect_temp(s, random, [heater] { return heater; });
    tsim::addforces(s, heater);  // never tuned: the real stage is the plain one
    // The order matters: the diffusing pass comes last and leaves its input, the velocities before
    // its own correction, in the scratch grids for the tracers.
    for (int pass = 0; pass < 20; ++pass) reference::removedivergence(s, false);
    reference::removedivergence(s, true);
    reference::movetracers(s, random);
}

}  // namespace tsim::reference
