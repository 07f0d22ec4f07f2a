#include "link/session.h"

#include <cerrno>
#include <initializer_list>
#include <string>
#include <utility>

#include "link/protocol.h"
#include "link/reply.h"

namespace tsim {

void LinkSession::devices(bool openDevice, bool setupDevice) {
    openDevice_ = openDevice;
    setupDevice_ = setupDevice;
}

void LinkSession::setup() {
    portName_ = ports::setupPort.name;
    baud_ = ports::setupPort.baud;
}

void LinkSession::opened(std::int64_t now) {
    state_ = LinkState::open;
    ++generation_;
    lostCode_ = 0;
    awaitingFirstReply_ = true;
    unansweredLamp_ = nullptr;
    heardAt_ = now;
    pollSinceHeard_ = false;
}

void LinkSession::closed() {
    if (state_ == LinkState::open) state_ = LinkState::closedAfterClose;
    lostCode_ = 0;
    awaitingFirstReply_ = false;
    unansweredLamp_ = nullptr;
}

Received LinkSession::received(std::string_view bytes, double& vel1, std::int64_t now) {
    Received r;
    r.readings = parseReply(readnum_, vel1, bytes, &reading_);
    if (r.readings == 0) return r;
    heardAt_ = now;
    pollSinceHeard_ = false;
    if (!awaitingFirstReply_) return r;
    // The board is up: what it may have missed goes again.
    awaitingFirstReply_ = false;
    r.resend = std::exchange(unansweredLamp_, nullptr);
    return r;
}

void LinkSession::deviceGone(int code) {
    if (state_ == LinkState::open && lostCode_ == 0) lostCode_ = code;
}

bool LinkSession::writeFailed(unsigned generation) {
    if (state_ != LinkState::open || generation != generation_) return false;
    closed();
    return true;
}

const char* LinkSession::lamp(bool on) {
    const char* command = on ? protocol::lampOn : protocol::lampOff;
    if (awaitingFirstReply_) unansweredLamp_ = command;
    lastLamp_ = on ? 1 : 0;
    return command;
}

const char* LinkSession::poll() {
    if (state_ != LinkState::open) return nullptr;
    pollSinceHeard_ = true;
    return protocol::poll;
}

LinkButtons LinkSession::buttons() const {
    switch (state_) {
        case LinkState::open:
            return {.setup = false, .open = true, .lampOn = true, .lampOff = true};
        case LinkState::closedAfterClose: return {.setup = true, .open = openDevice_};
        case LinkState::closedAtStart: break;
    }
    return {.setup = setupDevice_, .open = openDevice_};
}

bool LinkSession::silent(std::int64_t now) const {
    return state_ == LinkState::open && pollSinceHeard_ && now - heardAt_ >= silentAfterMs;
}

// ---- Texts ----

std::string failureMessage(std::string_view text, int code, std::string_view advice) {
    std::string m(text);
    m += " (Error: ";
    m += std::to_string(code);
    m += ')';
    if (!advice.empty()) {
        m += '\n';
        m += advice;
    }
    return m;
}

std::string_view lostBoardAdviceText() {
    return "The board was unplugged or reset, or stopped taking bytes: plug it in and press Open.";
}

std::string writeFailureMessage(int code) {
    return failureMessage(writeFailureText, code, lostBoardAdviceText());
}

namespace {

std::string modeText(unsigned mode) {
    std::string digits;
    for (unsigned m = mode & 07777; m != 0; m >>= 3)
        digits.insert(digits.begin(), char('0' + (m & 7)));
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    return digits;
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s += p;
    return s;
}

}  // namespace

std::string openFailureAdvice(int code, std::string_view device, std::string_view plugged,
                              DialoutFacts dialout, const NodeFacts& facts) {
    const std::string listing = cat({"\n    ls -lL ", device});
    const std::string_view join =
        "Join the dialout group, then log out and in:\n"
        "    sudo adduser $USER dialout";
    switch (code) {
        case EACCES:
        case EPERM: {
            if (!facts.statKnown) {
                // Nothing known of the device: the usual cause on Debian.
                if (dialout.inSession)
                    return cat({"You are in the dialout group but may not use ", device,
                                ": see its owner and mode with", listing});
                if (dialout.listed)
                    return cat({"You may not use ", device,
                                " yet: you joined the dialout group after logging in, so log "
                                "out and in again."});
                return cat({"You may not use ", device, ". ", join});
            }
            std::string advice =
                cat({"You may not use ", device, " (owner ", facts.owner, ", group ", facts.group,
                     ", mode ", modeText(facts.mode), ")."});
            if (facts.group == "dialout") {
                if ((facts.mode & 060) != 060)
                    advice +=
                        cat({" Its mode gives the dialout group no reading and writing, so "
                             "joining it does not help: ask whoever runs this machine to "
                             "give the group access. See it with",
                             listing});
                else if (dialout.inSession)
                    advice += cat({" You are in the dialout group: see the device with", listing});
                else if (dialout.listed)
                    advice +=
                        " You joined the dialout group after logging in: log out and in again.";
                else
                    advice += cat({" ", join});
            } else {
                advice +=
                    cat({" Its group is not dialout, so joining dialout does not help: ask "
                         "whoever runs this machine for access to it (a udev rule can give "
                         "it to the dialout group). See it with",
                         listing});
            }
            return advice;
        }
        case EBUSY: {
            const std::string pid = std::to_string(facts.holderPid);
            if (facts.holderPid > 0 && facts.holder == "tanksim")
                return cat({device, " is held by another tanksim (process ", pid,
                            "): close that window, or press its Open to close its link."});
            std::string advice =
                facts.holderPid > 0
                    ? cat({device, " is in use by ", facts.holder, " (process ", pid, ")."})
                    : cat({device, " is in use by another program."});
            advice +=
                " Right after plugging in, ModemManager probes a new board for a few seconds: try "
                "again shortly. The Arduino IDE or its serial monitor, another program, or this "
                "program's web page in a browser tab may have the port open. brltty, the braille "
                "screen reader, claims some USB-serial adapters: only if you use no braille "
                "display, remove it with\n"
                "    sudo apt remove brltty";
            return advice;
        }
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return cat({device, " is not there: the board was unplugged, or the name is wrong. ",
                        plugged.empty() ? std::string("No USB serial device is plugged in.")
                                        : cat({"Plugged in: ", plugged, "."})});
        case ENOTTY:
            return cat({device,
                        " is not a serial port: name the board's device instead, such as the one "
                        "listed by\n    ls /dev/serial/by-id"});
        default: return {};
    }
}

std::string browserOpenFailureMessage(BrowserOpenFailure why, std::string_view reason) {
    // The browser tells no error number: the nearest the system would give.
    if (why == BrowserOpenFailure::alreadyOpen)
        return failureMessage(
            openFailureText, 16,
            cat({"The port is open already, in this page or another tab. (", reason, ")"}));
    return failureMessage(openFailureText, browserWriteFailureCode,
                          cat({"Another program or browser tab may have the port open, or the "
                               "board was unplugged. (",
                               reason, ")"}));
}

}  // namespace tsim
