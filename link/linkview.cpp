#include "link/linkview.h"

#include <charconv>

#include "link/opentip.h"

namespace tsim {

namespace {

const char* stateName(LinkState s) {
    switch (s) {
        case LinkState::open: return "open";
        case LinkState::closedAfterClose: return "closed";
        case LinkState::closedAtStart: break;
    }
    return "start";
}

const char* actionName(LinkAction a) {
    switch (a) {
        case LinkAction::open: return "\"open\"";
        case LinkAction::close: return "\"close\"";
        case LinkAction::drop: return "\"drop\"";
        case LinkAction::none: break;
    }
    return "null";
}

void number(std::string& out, std::int64_t n) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, ec == std::errc() ? end : digits);
}

// `text` as a JSON string.
void quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void flag(std::string& out, const char* name, bool value) {
    out += name;
    out += value ? "true" : "false";
}

}  // namespace

LinkView::LinkView() { json_.reserve(1024); }

void LinkView::browser(bool webSerial, bool securePage) {
    webSerial_ = webSerial;
    securePage_ = securePage;
}

const char* LinkView::told(const LinkSession& session, std::int64_t now, const LinkReply& reply) {
    return write(session, now, reply, true);
}

const char* LinkView::current(const LinkSession& session, std::int64_t now) {
    return write(session, now, {}, false);
}

const char* LinkView::write(const LinkSession& session, std::int64_t now, const LinkReply& reply,
                            bool tell) {
    const Shown shown{session.state(), session.buttons(), session.silent(now), session.baud()};
    const bool changed = !toldOnce_ || !(shown == last_);
    if (tell) {
        last_ = shown;
        toldOnce_ = true;
    }
    std::string& j = json_;
    j.clear();
    j += "{\"state\":\"";
    j += stateName(shown.state);
    flag(j, "\",\"buttons\":{\"setup\":", shown.buttons.setup);
    flag(j, ",\"open\":", shown.buttons.open);
    flag(j, ",\"lampOn\":", shown.buttons.lampOn);
    flag(j, ",\"lampOff\":", shown.buttons.lampOff);
    flag(j, "},\"silent\":", shown.silent);
    j += ",\"baud\":";
    number(j, shown.baud);
    flag(j, ",\"changed\":", changed);
    j += ",\"generation\":";
    number(j, session.generation());
    j += ",\"write\":";
    if (reply.write)
        quoted(j, reply.write);
    else
        j += "null";
    j += ",\"refused\":";
    number(j, reply.write ? session.writeRefused() : 0);
    j += ",\"readings\":";
    number(j, reply.readings);
    j += ",\"reading\":";
    number(j, session.reading());
    j += ",\"action\":";
    j += actionName(reply.action);
    j += ",\"text\":";
    if (reply.text.empty())
        j += "null";
    else
        quoted(j, reply.text);
    if (changed || !tell) {
        j += ",\"openTip\":";
        OpenFacts facts;
        facts.face = OpenFacts::Face::page;
        facts.connected = shown.state == LinkState::open;
        facts.baud = shown.baud;
        facts.webSerial = webSerial_;
        facts.securePage = securePage_;
        quoted(j, openTooltip(facts));
    }
    j += '}';
    return j.c_str();
}

}  // namespace tsim
