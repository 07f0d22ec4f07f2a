/*
 * One xcb connection is opened in the constructor, which also finds the root window and the atoms
 * that later lookups need, so ok() has to hold before anything else is called. windows() supplies
 * the ids that the click, key and pixel methods take. Queries wait for their reply on the spot and
 * turn a failed one into an empty or zero result, while input goes out through send() without
 * waiting for an answer.
 */
#pragma once

// A minimal X client for driving another program's window on the test's X
// server: find its windows, click at a point, press a key, and read pixels.
// Events are sent to the window's own client, as a window manager would.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tsim::test {

class XClient {
public:
    XClient() {
        // The null name makes xcb take the display from DISPLAY. xcb_connect returns a connection
        // object even on failure, so the destructor may disconnect it either way.
        c_ = xcb_connect(nullptr, nullptr);
        // Leaving here keeps root_ at 0, which is what ok() tests.
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        pidAtom_ = atom("_NET_WM_PID");
        nameAtom_ = atom("_NET_WM_NAME");
        utf8Atom_ = atom("UTF8_STRING");
    }
    ~XClient() { xcb_disconnect(c_); }
    // A copy would disconnect the same connection a second time.
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return root_ != 0; }

    // Mapped top-level windows of process `pid` titled `title`.
    std::vector<xcb_window_t> windows(int pid, const std::string& title) {
        std::vector<xcb_window_t> found;
        // Only direct children of the root are listed, so a program window that a window manager
        // has put inside a frame is not found.
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (!tree) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int k = 0; k < xcb_query_tree_children_length(tree); ++k) {
            const xcb_window_t w = children[k];
            // The pid property is compared as the raw four bytes of an int: on a little-endian
            // machine pid 4660 (0x1234) is 34 12 00 00. A window without the property yields an
            // empty string and is skipped.
            if (property(w, pidAtom_, XCB_ATOM_CARDINAL)
                != std::string(reinterpret_cast<const char*>(&pid), 4))
                continue;
            if (property(w, nameAtom_, utf8Atom_) != title) continue;
            // The window may have gone since the tree was read; the reply is then null and the
            // window counts as not viewable.
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (viewable) found.push_back(w);
        }
        std::free(tree);
        return found;
    }

    // A left click at (x, y) of the window.
    void click(xcb_window_t w, int x, int y) {
        for (std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
            xcb_button_press_event_t e{};
            e.response_type = type;
            e.detail = 1;
            e.time = XCB_CURRENT_TIME;
            e.root = root_;
            e.event = w;
            e.child = XCB_NONE;
            e.event_x = static_cast<std::int16_t>(x);
            e.event_y = static_cast<std::int16_t>(y);
            e.root_x = e.event_x;
            e.root_y = e.event_y;
            // The state field holds the buttons down just before the event: none for the press,
            // button 1 for the release.
            e.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            e.same_screen = 1;
            send(w, &e);
        }
    }

    // A press and release of the key that types `keysym`.
    void key(xcb_window_t w, std::uint32_t keysym) {
        const xcb_keycode_t code = keycode(keysym);
        for (std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t e{};
            e.response_type = type;
            e.detail = code;
            e.time = XCB_CURRENT_TIME;
            e.root = root_;
            e.event = w;
            e.child = XCB_NONE;
            e.same_screen = 1;
            send(w, &e);
        }
    }

    // The pixels of a rectangle of the window, as the server holds them.
    std::string pixels(xcb_window_t w, int x, int y, int width, int height) {
        xcb_get_image_reply_t* img = xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0u),
            nullptr);
        // The request fails, for example, when the window is not viewable. Two failed calls
        // compare equal, so a caller waiting for a change sees none.
        if (!img) return {};
        std::string data(reinterpret_cast<const char*>(xcb_get_image_data(img)),
                         static_cast<std::size_t>(xcb_get_image_data_length(img)));
        std::free(img);
        return data;
    }

private:
    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create a missing atom, so the lookup works even before the
        // watched program has started.
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }

    std::string property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
        // The length 256 counts 32-bit units, so at most 1024 bytes come back. A property of
        // another type gives an empty value.
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, type, 0, 256), nullptr);
        if (!r) return {};
        std::string value(static_cast<const char*>(xcb_get_property_value(r)),
                          static_cast<std::size_t>(xcb_get_property_value_length(r)));
        std::free(r);
        return value;
    }

    // The mapping is a flat table with keysyms_per_keycode entries per key: with 7 per key and a
    // first keycode of 8, index 210 belongs to keycode 8 + 30 = 38. The column is not reported, so
    // a keysym found only in a shifted column is sent without Shift. 0 means no key has it.
    xcb_keycode_t keycode(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int first = setup->min_keycode;
        const int count = setup->max_keycode - first + 1;
        xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
            c_,
            xcb_get_keyboard_mapping(c_, static_cast<xcb_keycode_t>(first),
                                     static_cast<std::uint8_t>(count)),
            nullptr);
        xcb_keycode_t code = 0;
        if (r) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
            for (int k = 0; k < count && !code; ++k)
                for (int s = 0; s < r->keysyms_per_keycode; ++s)
                    if (syms[k * r->keysyms_per_keycode + s] == keysym)
                        code = static_cast<xcb_keycode_t>(first + k);
            std::free(r);
        }
        return code;
    }

    // xcb_send_event reads exactly 32 bytes, so a shorter event is padded with zeros, and Event
    // must not be larger. The empty event mask delivers to the client that created the window,
    // whatever it selected. Without the flush the event could sit in xcb's buffer while the caller
    // waits for its effect.
    template <class Event>
    void send(xcb_window_t w, const Event* e) {
        char buf[32] = {};
        std::memcpy(buf, e, sizeof *e);
        xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, buf);
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = XCB_NONE, nameAtom_ = XCB_NONE, utf8Atom_ = XCB_NONE;
};

}  // namespace tsim::test
