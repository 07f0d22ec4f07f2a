#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/ports.h"

namespace tsim {

// The link to the controller board as both faces run it, the window over
// QSerialPort and the page over Web Serial: its states, the buttons each
// enables, the poll of each frame, the lamp command sent again with the
// board's first reply, the parsing of the replies, a board that does not
// answer, and the texts of every failure. Plain C++, no Qt; nothing here
// allocates while the link runs (a failure's text is made when it happens).
//
// The face does the I/O and tells the session what happened: the devices
// that are there, an open that succeeded or failed, bytes received, a device
// gone, a write that failed, a close. It asks the session what to write and
// which buttons to enable. Times are milliseconds on any steady clock the
// face reads; the session never reads a clock.

enum class LinkState {
    closedAtStart,     // closed, never opened since start-up
    open,              // open: polled every frame, replies parsed
    closedAfterClose,  // closed after an open
};

struct LinkButtons {
    bool setup = false;
    bool open = false;
    bool lampOn = false;
    bool lampOff = false;
    bool operator==(const LinkButtons&) const = default;
};

// What a delivery of bytes did: the readings it applied, and the lamp
// command to write again (null when none).
struct Received {
    int readings = 0;
    const char* resend = nullptr;
};

class LinkSession {
public:
    // A board counts as silent once its port has been open this long with a
    // poll gone out and no reply since the open or the last reply: well past
    // a bootloader's start (about half a second behind optiboot, two behind
    // the old Nano bootloader).
    static constexpr std::int64_t silentAfterMs = 3000;

    // ---- Events ----

    // Whether the device Open would use is there, and whether Setup's port
    // names a device that is there (the page knows of none: the browser
    // chooses the port). The face says so when it learns of a change.
    void devices(bool openDevice, bool setupDevice);
    // Setup: the next Open uses the Setup port at its speed.
    void setup();
    // The port of the next Open, any name the face maps to a device (the
    // line speed stays).
    void setPort(std::string_view name) { portName_ = name; }
    // The line speed of the next Open (the port stays).
    void setBaud(long baud) { baud_ = baud; }
    // The port opened at `now`.
    void opened(std::int64_t now);
    // The port was closed (by Open, or by the face as it stops).
    void closed();
    // Bytes from the board at `now`: parsed into `vel1`; with the first
    // reading after an Open, the lamp command given meanwhile goes again.
    Received received(std::string_view bytes, double& vel1, std::int64_t now);
    // The device went away while the port was open, with the system's error
    // number; the next write fails with it.
    void deviceGone(int code);
    // A write of the link opened as `generation` failed. True when that is
    // the link open now, which is then closed; a write of an earlier link
    // changes nothing.
    bool writeFailed(unsigned generation);

    // ---- Decisions ----

    // The command a lamp button writes; before the board's first reply after
    // an Open it is kept, to go again with that reply.
    const char* lamp(bool on);
    // The command the frame writes: the poll while the port is open, else null.
    const char* poll();
    // Zero when a write may go to the line; else the error number it fails
    // with at once (the device has gone).
    int writeRefused() const { return state_ == LinkState::open ? lostCode_ : 0; }

    // ---- State ----

    LinkState state() const { return state_; }
    LinkButtons buttons() const;
    // The board has not answered for silentAfterMs while the port was open.
    bool silent(std::int64_t now) const;
    // Counts the opens: a write knows which link it belonged to.
    unsigned generation() const { return generation_; }
    // The port and line speed of the next Open, or of the one open now.
    const char* portName() const { return portName_.c_str(); }
    long baud() const { return baud_; }
    // The digits received and not yet ended by a carriage return.
    const std::string& readnum() const { return readnum_; }
    // The last reading the board sent, -1 before the first.
    std::int64_t reading() const { return reading_; }
    // The last lamp command given to write: 1 on, 0 off, -1 before any.
    int lastLamp() const { return lastLamp_; }

private:
    LinkState state_ = LinkState::closedAtStart;
    bool openDevice_ = false;
    bool setupDevice_ = false;
    std::string portName_ = ports::openPort.name;
    long baud_ = ports::openPort.baud;
    unsigned generation_ = 0;
    int lostCode_ = 0;
    std::string readnum_;  // bounded (link/reply.h): never allocates past its small buffer
    std::int64_t reading_ = -1;
    bool awaitingFirstReply_ = false;
    const char* unansweredLamp_ = nullptr;
    int lastLamp_ = -1;
    std::int64_t heardAt_ = 0;     // the open, or the last reply
    bool pollSinceHeard_ = false;  // a poll has gone out since then
};

// ---- The texts of the link's failures ----

inline constexpr const char* openFailureText = "Unable to open com port";
inline constexpr const char* writeFailureText = "WriteFile function failed";

// The message of a failure: its text, " (Error: N)" with the system's error
// number, and the advice on a second line when there is any.
std::string failureMessage(std::string_view text, int code, std::string_view advice = {});

// The advice with a write failure: the board is gone, and what to do.
std::string_view lostBoardAdviceText();

// The message of a failed write with the system's error number `code`: the
// board is gone, and the advice says what to do.
std::string writeFailureMessage(int code);

// How the user's account stands with the dialout group, the owner of the
// serial devices on Debian.
struct DialoutFacts {
    bool listed = false;     // the group database lists the user in it
    bool inSession = false;  // this process has it among its groups
};

// What the system tells of a device node that would not open.
struct NodeFacts {
    bool statKnown = false;  // owner, group and mode below are the node's
    std::string owner;
    std::string group;
    unsigned mode = 0;   // the permission bits, such as 0660
    std::string holder;  // another process that has it open, when one was found
    long holderPid = 0;
};

// The likely cause of a failed open of `device` with the system's error
// number `code`, and what to do; empty where no cause is known. Sentences
// come on one line, each command on a line of its own, indented by four
// spaces. `plugged` lists the USB serial devices there, joined by ", ".
std::string openFailureAdvice(int code, std::string_view device, std::string_view plugged,
                              DialoutFacts dialout, const NodeFacts& facts);

// A browser tells no error number and no device: why an open failed there.
enum class BrowserOpenFailure {
    alreadyOpen,  // the port is open already (InvalidStateError)
    refused,      // anything else the browser refuses an open with
};
// The page's message for a failed open: the window's text with the number
// that stands nearest (16, busy, for a port open already; 5, an I/O error,
// for the rest) and advice for a browser, then the browser's own reason.
std::string browserOpenFailureMessage(BrowserOpenFailure why, std::string_view reason);
// The error number a write fails with in the page, which hears none from
// the browser: 5, an I/O error, as a board that is gone gives on the desktop.
inline constexpr int browserWriteFailureCode = 5;

// What both faces say of a board that does not answer.
inline constexpr const char* silentBoardText =
    "The board does not answer: it may not run tanksim's firmware. Flash it";

}  // namespace tsim
