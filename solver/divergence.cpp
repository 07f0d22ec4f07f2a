#include "solver.h"

namespace tsim {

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
            // The 3x3 neighbourhood of both copies; velocity beyond the walls is 0.
            const bool l = i > 1, r = i < Mv, u = j > 1, d = j < Nv;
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

            // Half the gradient of the divergence, summed row by row from the row
            // below to the row above, each row left to right, x-copy term first.
            double cx = (xdl - ydl - 2 * xd + xdr + ydr
                         + 2 * xl - 4 * xc + 2 * xr
                         + xul + yul - 2 * xu + xur - yur) / 8;
            double cy = (ydl - xdl + 2 * yd + ydr + xdr
                         - 2 * yl - 4 * yc - 2 * yr
                         + yul + xul + 2 * yu + yur - xur) / 8;
            if (diffuse) {
                cx = cx + diff * (xl + xr + xu + xd - 4 * xc);
                cy = cy + diff * (yl + yr + yu + yd - 4 * yc);
            }
            vx[i][j] = vx[i][j] + cx;
            vy[i][j] = vy[i][j] + cy;
        }
}

}  // namespace tsim
