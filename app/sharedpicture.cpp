#include "app/sharedpicture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdlib>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <QGuiApplication>
#include <QWidget>

namespace {

// A reply from the server, freed when it goes.
template <class Reply>
struct Owned {
    Reply* reply;
    ~Owned() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Whether the server takes `depth`-bit pixels of `visual` as 0x??RRGGBB words
// in this machine's byte order.
bool takesBitmapPixels(xcb_connection_t* c, xcb_visualid_t visual, std::uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto ours = std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                 : XCB_IMAGE_ORDER_MSB_FIRST;
    if (setup->image_byte_order != ours) return false;
    bool wholeWords = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth) wholeWords = f.data->bits_per_pixel == 32;
    if (!wholeWords) return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != depth) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR
                           && v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00
                           && v.data->blue_mask == 0xff;
        }
    return false;
}

}  // namespace

struct SharedPicture::Segment {
    Segment(xcb_connection_t* c, xcb_shm_seg_t seg, void* at)
        : connection(c), id(seg), memory(at) {}
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    xcb_connection_t* connection;
    xcb_shm_seg_t id;
    void* memory;
    ~Segment() {
        xcb_shm_detach(connection, id);
        xcb_flush(connection);
        shmdt(memory);
    }
};

struct SharedPicture::Server {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    std::uint8_t depth = 0;
    int width = 0;
    int height = 0;
};

std::unique_ptr<SharedPicture> SharedPicture::create(QWidget* window, int width, int height) {
    // Other platforms may answer for X11 too (the offscreen one does), without a connection.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || width <= 0 || height <= 0) return nullptr;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present) return nullptr;

    // The window's own visual decides how the server reads the pixels.
    const bool wasNative = window->testAttribute(Qt::WA_NativeWindow);
    const auto giveUp = [&] {
        window->setAttribute(Qt::WA_NativeWindow, wasNative);
        return nullptr;
    };
    window->setAttribute(Qt::WA_NativeWindow);
    const auto id = static_cast<xcb_window_t>(window->winId());
    const Owned<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr)};
    const Owned<xcb_get_geometry_reply_t> geometry{
        xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr)};
    if (!attributes || !geometry || !takesBitmapPixels(c, attributes->visual, geometry->depth))
        return giveUp();

    // The segment goes as soon as both ends have let go of it; a server on
    // another machine (or one that may not read it) refuses the attach.
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(tsim::Pixel);
    const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId < 0) return giveUp();
    void* memory = shmat(shmId, nullptr, 0);
    const bool attached = memory != reinterpret_cast<void*>(-1);
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_generic_error_t* refused =
        attached ? xcb_request_check(
            c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(shmId), 0))
                 : nullptr;
    shmctl(shmId, IPC_RMID, nullptr);
    if (!attached || refused) {
        std::free(refused);
        if (attached) shmdt(memory);
        return giveUp();
    }

    std::unique_ptr<SharedPicture> picture(new SharedPicture);
    picture->segment_ = std::make_shared<Segment>(c, seg, memory);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, gc, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    picture->server_ = std::make_unique<Server>(Server{c, id, gc, geometry->depth, width, height});
    // Qt no longer keeps the window's pixels: its paints go to the screen.
    window->setAttribute(Qt::WA_PaintOnScreen);
    window->setAttribute(Qt::WA_NoSystemBackground);
    window->setAttribute(Qt::WA_OpaquePaintEvent);
    return picture;
}

SharedPicture::~SharedPicture() {
    if (server_) {
        xcb_free_gc(server_->connection, server_->gc);
        xcb_flush(server_->connection);
    }
}

std::unique_ptr<tsim::Bitmap> SharedPicture::takeBitmap() {
    // The bitmap keeps the segment while it lives.
    std::shared_ptr<Segment> segment = segment_;
    return std::make_unique<tsim::Bitmap>(
        server_->width, server_->height, tsim::PixelOrder::argbWord,
        tsim::LentPixels{static_cast<tsim::Pixel*>(segment->memory),
                         [segment]() mutable { segment.reset(); }});
}

void SharedPicture::put(const QRegion& region) {
    const Server& s = *server_;
    const auto u16 = [](int v) { return static_cast<std::uint16_t>(v); };
    const QRegion inside = region & QRect(0, 0, s.width, s.height);
    if (inside.isEmpty()) return;
    for (const QRect& area : inside)
        xcb_shm_put_image(s.connection, s.window, s.gc, u16(s.width), u16(s.height), u16(area.x()),
                          u16(area.y()), u16(area.width()), u16(area.height()),
                          static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                          s.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_->id, 0);
    // The server carries out requests in order: once it has answered this
    // one, it has read every picture put before it. Its answer waits in the
    // connection until asked for, where the extension's put-done event would
    // wake this thread for every frame. An earlier answer not yet taken (the
    // window painted twice between frames) says nothing more: the connection
    // would keep it for good unless told to let it go.
    if (!read_) xcb_discard_reply(s.connection, asked_);
    asked_ = xcb_get_input_focus(s.connection).sequence;
    read_ = false;
    xcb_flush(s.connection);
}

bool SharedPicture::read() {
    if (read_) return true;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(server_->connection, asked_, &reply, &error)) {
        std::free(reply);
        std::free(error);
        read_ = true;
    }
    return read_;
}

void SharedPicture::awaitRead() {
    if (read_) return;
    std::free(xcb_get_input_focus_reply(server_->connection, xcb_get_input_focus_cookie_t{asked_},
                                        nullptr));
    read_ = true;
}
