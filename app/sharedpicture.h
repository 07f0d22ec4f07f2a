#pragma once

#include <memory>

#include <QRegion>

#include "render/bitmap.h"

class QWidget;

// A picture in memory that the X server reads itself (the MIT shared-memory
// extension): showing it in a window costs this process no copy of its
// pixels. There is one only on X11, with a server on this machine that has
// the extension, for a native window whose pixels are laid out as the
// bitmap's 0xffRRGGBB words.
class SharedPicture {
public:
    // The shared picture of width x height pixels for `window`, which it
    // makes a native window that paints on the screen; nullptr where there can
    // be none (the window then paints through Qt as before).
    static std::unique_ptr<SharedPicture> create(QWidget* window, int width, int height);
    ~SharedPicture();
    SharedPicture(const SharedPicture&) = delete;
    SharedPicture& operator=(const SharedPicture&) = delete;

    // A bitmap over the shared memory, all white (made once: the memory is
    // the bitmap's). It may outlive this object, not the X connection.
    std::unique_ptr<tsim::Bitmap> takeBitmap();
    // Have the server copy the part of the picture inside `region` to the same
    // place in the window. Returns at once: the server reads the pixels later.
    void put(const QRegion& region);
    // Wait until the server has read every picture put so far: the picture
    // must not be drawn into before. Each put asks the server for an answer
    // behind it, which has nearly always come by the next frame; only when it
    // has not does this wait for the server.
    void awaitRead();
    // Whether the server has read every picture put so far, without waiting.
    bool read();

    struct Server;
    struct Segment;

private:
    SharedPicture() = default;
    std::shared_ptr<Segment> segment_;
    std::unique_ptr<Server> server_;
    // The request whose answer says the server has carried out the puts
    // before it, and whether that answer has come.
    unsigned asked_ = 0;
    bool read_ = true;
};
