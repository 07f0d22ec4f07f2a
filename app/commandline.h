#pragma once

#include <optional>
#include <string>

namespace tsim {

// The program's own command line: --help and --version, answered before the
// application object exists, so that both work without a display. Returns
// the exit status when one of them was asked for; otherwise nothing, and
// every argument is left to Qt (-platform, -display, ...).
std::optional<int> answerCommandLine(int argc, char** argv);

// Every argument that is not one of Qt's documented options (or its value),
// checked before Qt is started so that a mistyped option is named even where
// no display can be opened: the first is named on standard error with a
// pointer to --help, and the exit status is 2. Nothing when all are Qt's.
std::optional<int> refuseUnknownArguments(int argc, char** argv);

// Arguments that are left once Qt has taken its own: the first is named on
// standard error with a pointer to --help, and the exit status is 2. Nothing
// when there are none.
std::optional<int> refuseLeftArguments(int argc, char** argv);

// The text --help prints.
std::string programHelp();

}  // namespace tsim
