#pragma once

// The parts of a timer tick that a measuring tool can time apart.
enum class FramePart { solver, tracers, drawing, copy };
constexpr int framePartCount = 4;

// Told when each part of a tick starts and ends, on the thread that runs it.
// The window calls one only when it has been given one; the program itself
// never is. A part that fails has a start and no end.
class FrameProbe {
public:
    virtual ~FrameProbe() = default;
    virtual void start(FramePart part) = 0;
    virtual void end(FramePart part) = 0;
};
