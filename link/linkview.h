#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/session.h"

namespace tsim {

// What a face is to do after an event of the link, beside showing it.
enum class LinkAction {
    none,
    open,   // choose the port and open it at the view's speed
    close,  // close the port, letting the bytes written go out first
    drop,   // close the port, dropping what is still to go (the board is gone)
};

// What an event gave beyond the session's state.
struct LinkReply {
    const char* write = nullptr;  // the command to write, if any
    LinkAction action = LinkAction::none;
    int readings = 0;       // the readings the bytes of the event held
    std::string_view text;  // a message to show in the error box, if any
};

// The link as the page shows it, one JSON text after each event:
//   {"state": "start" | "open" | "closed",
//    "buttons": {"setup": B, "open": B, "lampOn": B, "lampOff": B},
//    "silent": B, "baud": N,
//    "changed": B,      the state, buttons, silence or speed differ from the
//                       last view told
//    "generation": N,   the open the writes below belong to
//    "write": T|null,   the command to write, "refused": N the error number
//                       it fails with at once (0: it may go)
//    "readings": N, "reading": N,  the readings the event held, the last raw one
//    "action": null | "open" | "close" | "drop",
//    "text": T|null,    a message to show
//    "openTip": T}      Open's tooltip, when "changed" and in the view as it
//                       stands
// The text lives in a buffer the view owns until the next view; writing it
// allocates nothing once the buffer has grown to a view's size (a message or
// a tooltip is made when it happens).
class LinkView {
public:
    LinkView();

    // What the browser has, for Open's tooltip.
    void browser(bool webSerial, bool securePage);

    // The view after an event at `now`; it counts as told.
    const char* told(const LinkSession& session, std::int64_t now, const LinkReply& reply);
    // The view as it stands, with nothing to do; it does not count as told.
    const char* current(const LinkSession& session, std::int64_t now);

private:
    struct Shown {
        LinkState state = LinkState::closedAtStart;
        LinkButtons buttons;
        bool silent = false;
        long baud = 0;
        bool operator==(const Shown&) const = default;
    };
    const char* write(const LinkSession& session, std::int64_t now, const LinkReply& reply,
                      bool tell);

    std::string json_;
    Shown last_;
    bool toldOnce_ = false;
    bool webSerial_ = true;
    bool securePage_ = true;
};

}  // namespace tsim
