#include "grid/block_workers.h"

#include <system_error>
#include <utility>

#include "base/signals.h"

BlockWorkers::BlockWorkers(unsigned workers, Work work)
    : most_(workers), work_(std::move(work)), queue_(std::size_t{workers} + 2) {}

BlockWorkers::~BlockWorkers() {
    queue_.end();
    threads_.clear();
}

void BlockWorkers::run(unsigned worker) {
    try {
        while (GridStream::Block* const block = queue_.take_read()) {
            work_(worker, *block);
            queue_.give_free(block);
        }
    } catch (...) {
        const std::lock_guard lock(failure_mutex_);
        failure_ = std::current_exception();
    }
}

void BlockWorkers::hand(GridStream::Block* block) {
    if (threads_.size() < most_) {
        const SignalsBlocked kept(SignalsBlocked::Which::all_but_faults);
        try {
            threads_.emplace_back(
                [this, worker = static_cast<unsigned>(threads_.size())] { run(worker); });
        } catch (const std::system_error&) {
            most_ = static_cast<unsigned>(threads_.size());
        }
    }
    if (threads_.empty()) {  // no thread to be had: this one works
        work_(0, *block);
        queue_.give_free(block);
    } else {
        queue_.give_read(block);
    }
}

void BlockWorkers::finish() {
    queue_.end();
    threads_.clear();
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}
