#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "grid/grid_stream.h"

/// Blocks of a stream read and waiting, and blocks used and free to be read
/// into again: a fixed number in all, so the memory held beside the picture
/// stays small. One thread reads, others take what it read.
class BlockQueue {
  public:
    explicit BlockQueue(std::size_t blocks) : blocks_(blocks) {
        for (std::unique_ptr<GridStream::Block>& block : blocks_) {
            block = std::make_unique<GridStream::Block>();
            free_.push_back(block.get());
        }
    }

    GridStream::Block* take_free() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return !free_.empty(); });
        GridStream::Block* const block = free_.back();
        free_.pop_back();
        return block;
    }

    void give_free(GridStream::Block* block) {
        {
            const std::lock_guard lock(mutex_);
            free_.push_back(block);
        }
        freed_.notify_one();
    }

    void give_read(GridStream::Block* block) {
        {
            const std::lock_guard lock(mutex_);
            read_.push_back(block);
        }
        ready_.notify_one();
    }

    // Null once the reading has ended and every block read has been taken.
    GridStream::Block* take_read() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !read_.empty() || ended_; });
        if (read_.empty()) {
            return nullptr;
        }
        GridStream::Block* const block = read_.front();
        read_.pop_front();
        return block;
    }

    // Until every block but the `held` ones is back: none is being drawn.
    void wait_until_drawn(std::size_t held) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return free_.size() + held == blocks_.size(); });
    }

    void end() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::vector<std::unique_ptr<GridStream::Block>> blocks_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::condition_variable ready_;
    std::vector<GridStream::Block*> free_;
    std::deque<GridStream::Block*> read_;
    bool ended_ = false;
};

/// The blocks of a stream read on the calling thread and worked on up to
/// `workers` others, which start as blocks arrive, so that a small input
/// costs one thread; where no thread can be had, the calling thread works.
class BlockWorkers {
  public:
    /// `work(worker, block)`: `worker` is the thread's index, from 0 (the
    /// calling thread is 0 too, as it works only where no thread started).
    using Work = std::function<void(unsigned worker, const GridStream::Block& block)>;

    BlockWorkers(unsigned workers, Work work);
    ~BlockWorkers();
    BlockWorkers(const BlockWorkers&) = delete;
    BlockWorkers& operator=(const BlockWorkers&) = delete;

    /// A block to read the next lines into.
    GridStream::Block* take_free() { return queue_.take_free(); }
    /// Until every block but the `held` ones is back: none is being worked on.
    void wait_until_worked(std::size_t held) { queue_.wait_until_drawn(held); }
    /// Works on `block`, which `take_free` gave and the stream filled.
    void hand(GridStream::Block* block);
    /// Waits until every block handed is worked on, and throws again what a
    /// worker threw.
    void finish();

  private:
    void run(unsigned worker);

    unsigned most_;
    Work work_;
    BlockQueue queue_;
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
    std::vector<std::jthread> threads_;
};
