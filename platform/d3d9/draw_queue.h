// draw_queue.h - the device's command queue: draws and clears accepted by the device are shaded
// on the queue's own thread (with the raster threads), in submission order, while the caller
// goes on building the next ones.
//
// The caller's data is copied when a command is submitted (vertices, indices, the captured
// state), and the resources a command reads or writes stay bound to it until the caller retires
// it, so nothing a queued command uses can change or go away under it. Everything that reads or
// writes pixels outside the queue (locks, copies, Present, Reset, a shader draw) first waits for
// the queue to run dry: what a frame shows and when Present returns stay as without a queue.
#pragma once

#include "rast_state.h"
#include "setup_triangle.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat::d3d9 {

class Resource;

struct DrawCommand {
    enum class Kind { Triangles, Clear };
    Kind kind = Kind::Triangles;
    PixelState state;

    // Triangles: the vertices fetched from the caller's (those from `first` to `end`; indices
    // outside that range make their triangle disappear), the caller's indices (none for an
    // unindexed draw) and how the primitives are assembled.
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    uint32_t primitives = 0;
    uint32_t first = 0, end = 0;
    uint32_t maxVertexIndex = 0;
    // Both kept at their largest size: a reused command allocates and clears nothing.
    std::vector<ScreenVertex> vertices;
    std::vector<uint8_t> indexBytes;
    bool wideIndices = false;
    bool indexed = false;

    // Clear: rectangles already limited to the viewport and the surfaces.
    struct Rect {
        int64_t x0, y0, x1, y1;
    };
    std::vector<Rect> rects;
    uint32_t flags = 0;
    uint8_t pixel[4] = {};
    uint16_t depthValue = 0;

    // Bound while queued; unbound by the device when it retires the command.
    Resource* held[3] = {};
};

class DrawQueue {
public:
    // run executes one command on the queue's thread (or on the caller's, for run_here).
    explicit DrawQueue(std::function<void(DrawCommand&)> run);
    ~DrawQueue(); // runs what is queued, then stops the thread
    DrawQueue(const DrawQueue&) = delete;
    DrawQueue& operator=(const DrawQueue&) = delete;

    // A command of that kind to fill: a recycled one when one is free, its buffers kept (a
    // draw's hold a frame's vertices). Device mutex held, as for every call below.
    std::unique_ptr<DrawCommand> acquire(DrawCommand::Kind kind);
    // Keeps a command that was not submitted (or ran on the caller's thread) for reuse.
    void recycle(std::unique_ptr<DrawCommand> command);
    // Queues a command; waits first while kDepth commands are already waiting.
    void submit(std::unique_ptr<DrawCommand> command);
    // Returns when every submitted command has run.
    void finish();
    // Hands each command that has run to `release` (to unbind what it held) and keeps it for reuse.
    void retire(const std::function<void(DrawCommand&)>& release);
    bool idle();

    // Commands waiting beyond this make submit wait: a frame's worth of work in flight at most.
    static constexpr size_t kDepth = 8;

private:
    void thread_main();

    std::function<void(DrawCommand&)> run_;
    std::mutex mutex_;
    std::condition_variable work_;     // the thread: something queued, or stopping
    std::condition_variable progress_; // callers: a command ran
    std::deque<std::unique_ptr<DrawCommand>> waiting_;
    std::vector<std::unique_ptr<DrawCommand>> ran_;  // awaiting retire
    std::vector<std::unique_ptr<DrawCommand>> free_[2]; // retired, for reuse, by kind (caller only)
    std::atomic<uint32_t> queued_{0}; // waiting_.size(), for the thread's spin
    bool sleeping_ = false; // the thread waits on work_
    bool running_ = false; // the thread holds a command
    bool stopping_ = false;
    std::thread thread_; // started with the first command
};

} // namespace plat::d3d9
