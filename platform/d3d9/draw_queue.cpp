// The queue's thread takes commands in order and runs each to its end before the next, so
// every pixel sees the writes of the commands in the order they were submitted.
#include "draw_queue.h"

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

std::unique_ptr<DrawCommand> DrawQueue::acquire()
{
    if (free_.empty())
        return std::make_unique<DrawCommand>();
    std::unique_ptr<DrawCommand> c = std::move(free_.back());
    free_.pop_back();
    return c;
}

void DrawQueue::submit(std::unique_ptr<DrawCommand> command)
{
    {
        std::unique_lock lock(mutex_);
        progress_.wait(lock, [&] { return waiting_.size() < kDepth; });
        waiting_.push_back(std::move(command));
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
            }
            run_(*c);
            std::lock_guard lock(mutex_);
            ran_.push_back(std::move(c));
            return;
        }
    }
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
        free_.push_back(std::move(c));
    }
}

void DrawQueue::thread_main()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return; // stopping, and nothing left
        std::unique_ptr<DrawCommand> c = std::move(waiting_.front());
        waiting_.pop_front();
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
