#pragma once

#include <string>

namespace tsim::tools {

// The board's end of a pseudo-terminal, for the programs that play the
// controller board: the program opens `path` as its serial port, the board
// reads and writes `master`. The line is raw, so nothing is echoed or
// translated while the program has the device closed, and the board keeps the
// device end open itself, so the program may close and reopen it without
// hanging the line up. `master` does not block.
//
// A board that restarts when its port opens, as a real one does through DTR,
// lets go of the device end instead (`watchOpens`), so that `deviceOpen`
// tells whether a program has it open.
class BoardLine {
public:
    BoardLine() = default;
    ~BoardLine();
    BoardLine(const BoardLine&) = delete;
    BoardLine& operator=(const BoardLine&) = delete;

    // Opens the pseudo-terminal; with a `link`, also makes `link` a symbolic
    // link to its device (replacing an old link there), so that a restarted
    // board keeps the same name, and `path` is the link. Returns an empty
    // string, or why it failed.
    std::string open(const std::string& link, bool watchOpens = false);

    // With `watchOpens`: whether a program has the device open. The master
    // reports a hang-up exactly while nobody has the device end open.
    bool deviceOpen() const;

    int master() const { return master_; }
    // The name to give the program: the link when there is one, else the device.
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    int device_ = -1;
    std::string path_;
    std::string link_;
};

}  // namespace tsim::tools
