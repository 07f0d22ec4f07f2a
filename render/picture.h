#pragma once

#include "solver/model.h"

namespace tsim {

// The off-screen picture a frame is drawn into: the paint area's width and 23
// rows more than its height.
inline constexpr int bitmapWidth = model::tankWidth;
inline constexpr int bitmapHeight = model::paintHeight + 23;

}  // namespace tsim
