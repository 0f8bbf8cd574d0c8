// The queue's thread takes commands in order and runs each to its end before the next, so
// every pixel sees the writes of the commands in the order they were submitted.
#include "draw_queue.h"

#include <chrono>

#include <immintrin.h>

namespace plat::d3d9 {

DrawQueue::DrawQueue(std::function<void(DrawCommand&)> run) : run_(std::move(run)) {}

DrawQueue::~DrawQueue()
{
    {
        std::unique_lock lock(mutex_);
        progress_.wait(lock, [&] { return waiting_.empty() && !running_; });
        stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::unique_ptr<DrawCommand> DrawQueue::acquire(DrawCommand::Kind kind)
{
    std::vector<std::unique_ptr<DrawCommand>>& free = free_[static_cast<int>(kind)];
    std::unique_ptr<DrawCommand> c;
    if (free.empty()) {
        c = std::make_unique<DrawCommand>();
    } else {
        c = std::move(free.back());
        free.pop_back();
    }
    c->kind = kind;
    return c;
}

void DrawQueue::recycle(std::unique_ptr<DrawCommand> command)
{
    free_[static_cast<int>(command->kind)].push_back(std::move(command));
}

void DrawQueue::submit(std::unique_ptr<DrawCommand> command)
{
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        progress_.wait(lock, [&] { return waiting_.size() < kDepth; });
        waiting_.push_back(std::move(command));
        queued_.store(static_cast<uint32_t>(waiting_.size()), std::memory_order_release);
        wake = sleeping_;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { thread_main(); });
        } catch (...) { // no thread to be had: run it here
            std::unique_ptr<DrawCommand> c;
            {
                std::lock_guard lock(mutex_);
                c = std::move(waiting_.front());
                waiting_.pop_front();
                queued_.store(0, std::memory_order_relaxed);
            }
            run_(*c);
            std::lock_guard lock(mutex_);
            ran_.push_back(std::move(c));
            return;
        }
    }
    if (wake)
        work_.notify_one();
}

void DrawQueue::finish()
{
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return waiting_.empty() && !running_; });
}

bool DrawQueue::idle()
{
    std::lock_guard lock(mutex_);
    return waiting_.empty() && !running_;
}

void DrawQueue::retire(const std::function<void(DrawCommand&)>& release)
{
    std::vector<std::unique_ptr<DrawCommand>> ran;
    {
        std::lock_guard lock(mutex_);
        ran.swap(ran_);
    }
    for (std::unique_ptr<DrawCommand>& c : ran) {
        release(*c);
        recycle(std::move(c));
    }
}

void DrawQueue::thread_main()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (waiting_.empty() && !stopping_) {
            // A frame's commands come microseconds apart: spin a little for the next one before
            // sleeping, since waking a sleeping thread costs more than that on a virtual machine.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
            while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
                for (int i = 0; i < 32; ++i)
                    _mm_pause();
            lock.lock();
            sleeping_ = true;
            work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            sleeping_ = false;
        }
        if (waiting_.empty())
            return; // stopping, and nothing left
        std::unique_ptr<DrawCommand> c = std::move(waiting_.front());
        waiting_.pop_front();
        queued_.store(static_cast<uint32_t>(waiting_.size()), std::memory_order_relaxed);
        running_ = true;
        lock.unlock();
        run_(*c);
        lock.lock();
        running_ = false;
        ran_.push_back(std::move(c));
        progress_.notify_all();
    }
}

} // namespace plat::d3d9
