#pragma once

#include <functional>
#include <vector>

#include "solver/controls.h"
#include "solver/grid.h"
#include "solver/model.h"

namespace tsim {

// Sizes the state is built with. The defaults are the program's: a 1283 x 745
// paint area, 10-pixel cells (128 x 74 computed cells) and 12000 tracers.
// Tests build smaller tanks by changing them.
struct Layout {
    int M = model::tankWidth;          // width of the simulated area, pixels
    int N = model::paintHeight;        // height of the simulated area (the paint area's), pixels
    int markerN = model::tracerCount;  // number of tracers
    int decim = model::cellSize;       // edge of one grid cell, pixels
    int viscosityPosition =
        model::viscosityStartPosition;  // start position of the viscosity slider
};

// Every field of the simulation. The names are the ones the whole program uses.
struct SimState {
    int M = 0;        // width of the simulated area, pixels
    int N = 0;        // height of the simulated area, pixels
    int Mv = 0;       // computed grid columns, M div decim
    int Nv = 0;       // computed grid rows, N div decim
    int markerN = 0;  // number of tracers
    int inposx = 0;   // left jet, pixels
    int inposy = 0;
    int inposx2 = 0;  // right jet, pixels
    int inposy2 = 0;
    int decim = 0;    // pixels per grid cell
    double diff = 0;  // viscosity of the diffusing pass
    double vel1 = 0;  // left jet speed
    double vel2 = 0;  // right jet speed

    // Velocity in cells per frame (x to the right, y downwards), its scratch
    // copies, the temperature (0 = ambient, 10 = heater) and its scratch copy.
    Grid vx, vy, vxtemp, vytemp, temperature, temp_temp;

    // Scratch of the relaxation: the columns that passes made together hand on
    // to each other, and the velocity they started from (see relaxPlain).
    std::vector<double> relaxColumns;

    // Tracer positions in pixels of the paint area, their last three positions
    // and their speed measure ln(1 + 10 * speed).
    TracerArray markerx, markery;
    TracerArray markerxold, markeryold;
    TracerArray markerxold2, markeryold2;
    TracerArray markerxold3, markeryold3;
    TracerArray markervel;
};

class Random;

// Size, allocate and fill the state for a fresh tank: sizes, viscosity, every
// array zeroed, tracers seeded (two draws each, x before y, in tracer order),
// jet positions and zero jet speeds. This is the only place that allocates.
void initState(SimState& s, Random& random, const Layout& layout = {});

}  // namespace tsim
