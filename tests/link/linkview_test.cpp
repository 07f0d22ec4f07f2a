#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "link/linkview.h"
#include "link/protocol.h"
#include "link/session.h"
#include "tests/support/alloc_count.h"

namespace tsim {
namespace {

bool has(std::string_view view, std::string_view part) {
    return view.find(part) != std::string_view::npos;
}

TEST(LinkView, TellsTheSessionAsTheTableNamesIt) {
    LinkSession s;
    LinkView v;
    s.devices(true, false);
    const std::string want =
        "{\"state\":\"start\",\"buttons\":{\"setup\":false,\"open\":true,\"lampOn\":false,"
        "\"lampOff\":false},\"silent\":false,\"baud\":9600,\"changed\":true,\"generation\":0,"
        "\"write\":null,\"refused\":0,";
    EXPECT_EQ(std::string(v.told(s, 0, {})).substr(0, want.size()), want);
    s.opened(0);
    LinkReply poll;
    poll.write = s.poll();
    const std::string open = v.told(s, 3000, poll);
    for (const char* part :
         {"\"state\":\"open\"", "\"lampOn\":true", "\"silent\":true", "\"generation\":1",
          "\"write\":\"AD1\"", "\"refused\":0", "\"action\":null", "\"text\":null"})
        EXPECT_TRUE(has(open, part)) << part << " in " << open;
    s.deviceGone(5);
    poll.write = s.poll();
    EXPECT_TRUE(has(v.told(s, 3060, poll), "\"write\":\"AD1\",\"refused\":5"));
    // a view with nothing to write refuses nothing
    EXPECT_TRUE(has(v.told(s, 3060, {}), "\"write\":null,\"refused\":0"));
    s.writeFailed(s.generation());
    LinkReply drop;
    drop.action = LinkAction::drop;
    drop.readings = 2;
    EXPECT_TRUE(has(v.told(s, 3100, drop), "\"state\":\"closed\""));
    EXPECT_TRUE(has(v.told(s, 3100, drop), "\"readings\":2,\"reading\":-1,\"action\":\"drop\""));
}

TEST(LinkView, SaysWhenWhatItShowsChanged) {
    LinkSession s;
    LinkView v;
    EXPECT_TRUE(has(v.told(s, 0, {}), "\"changed\":true"));  // the first view
    EXPECT_TRUE(has(v.told(s, 10, {}), "\"changed\":false"));
    EXPECT_FALSE(has(v.told(s, 10, {}), "openTip"));
    const struct {
        const char* what;
        void (*event)(LinkSession&);
    } cases[] = {
        {"buttons", [](LinkSession& l) { l.devices(true, false); }},
        {"speed", [](LinkSession& l) { l.setBaud(115200); }},
        {"state", [](LinkSession& l) { l.opened(10); }},
    };
    for (const auto& c : cases) {
        c.event(s);
        // the view as it stands tells the change but does not count as told
        EXPECT_TRUE(has(v.current(s, 20), "\"changed\":true")) << c.what;
        const std::string told = v.told(s, 20, {});
        EXPECT_TRUE(has(told, "\"changed\":true")) << c.what;
        EXPECT_TRUE(has(told, "\"openTip\":\"Opens and closes the link")) << c.what;
        EXPECT_TRUE(has(v.told(s, 20, {}), "\"changed\":false")) << c.what;
        EXPECT_TRUE(has(v.current(s, 20), "\"openTip\":")) << c.what;
    }
    // silence: a poll gone out and no reply for three seconds
    s.poll();
    EXPECT_TRUE(has(v.told(s, 20 + LinkSession::silentAfterMs, {}), "\"changed\":true"));
}

TEST(LinkView, WritesAnyTextAsAJsonString) {
    LinkSession s;
    LinkView v;
    LinkReply r;
    const std::string text = std::string("a \"b\" \\ c\nd\te") + '\x01';
    r.text = text;
    EXPECT_TRUE(has(v.told(s, 0, r), "\"text\":\"a \\\"b\\\" \\\\ c\\nd\\u0009e\\u0001\""));
    r.write = protocol::lampOn;
    EXPECT_TRUE(has(v.told(s, 0, r), "\"write\":\"Luz_ON\""));
}

TEST(LinkView, TellsOpenWhyTheLinkIsOffInTheBrowser) {
    LinkSession s;
    LinkView v;
    const struct {
        bool webSerial, secure;
        const char* says;
    } cases[] = {
        {true, true,
         "Opens and closes the link to the board (9600 baud, 8 data bits, no parity, 1 "
         "stop bit).\\nThe first time, the browser asks"},
        {false, true,
         "The serial link is off. Web Serial, which the link to the board needs, is missing"},
        {true, false, "The serial link is off. The link to the board needs a secure page"},
        {false, false, "The link to the board needs a secure page"},
    };
    for (const auto& c : cases) {
        v.browser(c.webSerial, c.secure);
        EXPECT_TRUE(has(v.current(s, 0), c.says)) << c.says;
    }
}

TEST(LinkView, AllocatesNothingForTheEventsOfARunningLink) {
    LinkSession s;
    LinkView v;
    s.devices(true, false);
    s.opened(0);
    v.told(s, 0, {});  // the first view, with its tooltip
    double vel1 = 0;
    LinkReply r;
    alloc::start();
    for (int frame = 1; frame <= 100; ++frame) {
        r.write = s.poll();
        v.told(s, frame * 60, r);
        const Received got = s.received("512\r", vel1, frame * 60 + 10);
        r.write = got.resend;
        r.readings = got.readings;
        v.told(s, frame * 60 + 10, r);
        r.write = s.lamp(frame % 2 == 0);
        v.told(s, frame * 60 + 20, r);
    }
    EXPECT_EQ(alloc::stop(), 0u);
}

}  // namespace
}  // namespace tsim
