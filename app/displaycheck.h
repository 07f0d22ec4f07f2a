#pragma once

namespace tsim {

// Without a display (DISPLAY not set, or naming a display that cannot be
// reached) Qt's platform plugin cannot start, and Qt aborts with advice to
// reinstall the program. Called before the application object is made, this
// turns that failure into one line on the standard error, saying that the
// display could not be opened and what to do, and exit status 1. Platforms
// that need no display (QT_QPA_PLATFORM=offscreen) start as before.
void reportMissingDisplay(const char* program);

}  // namespace tsim
