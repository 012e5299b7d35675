#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "base/signals.h"

/// The CPUs this process may run on (its affinity mask, not the machine's
/// count), at least 1.
unsigned usable_cpus();

/// How many threads are worth starting for `input_bytes` of grid: one per
/// megabyte, as starting a thread costs more than a small part saves, and no
/// more than `usable_cpus()`.
unsigned threads_for(std::uint64_t input_bytes);

/// Runs `work(part)` for every part in [0, parts), each on a thread of its own
/// (part 0 on the calling thread), and returns once all have ended. The first
/// exception any part threw is thrown again here. A part that gets no thread
/// (a process or group limit) runs on the calling thread.
template <class Work>
void run_parts(unsigned parts, const Work& work) {
    std::vector<std::exception_ptr> failures(parts);
    auto guarded = [&](unsigned part) {
        try {
            work(part);
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(parts);
        std::vector<unsigned> left;  // the parts no thread could be had for
        {
            const SignalsBlocked kept(SignalsBlocked::Which::all_but_faults);
            for (unsigned part = 1; part < parts; ++part) {
                try {
                    threads.emplace_back(guarded, part);
                } catch (const std::system_error&) {
                    left.push_back(part);
                }
            }
        }
        for (const unsigned part : left) {
            guarded(part);  // no thread to be had: the part still gets done here
        }
        if (parts > 0) {
            guarded(0);
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

/// Runs `task(i)` for each i in [0, count) on up to `usable_cpus()` threads,
/// taken in increasing order and none begun once one has failed; the result
/// of the lowest i that failed, else a success: what doing them one by one
/// in order would meet first. `Result` is tested as a bool.
template <class Result, class Task>
Result first_failure_in_order(std::size_t count, const Task& task) {
    std::vector<Result> results(count);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> lowest_failed{count};
    const auto work = [&](unsigned) {
        // Every i below a failure is still done: one of them may fail first.
        for (std::size_t i = next++; i < lowest_failed; i = next++) {
            results[i] = task(i);
            for (std::size_t low = lowest_failed; !results[i] && i < low;) {
                lowest_failed.compare_exchange_weak(low, i);
            }
        }
    };
    run_parts(static_cast<unsigned>(std::min<std::size_t>(usable_cpus(), count)), work);
    const auto failure =
        std::ranges::find_if(results, [](const Result& result) { return !result; });
    return failure == results.end() ? Result{} : *failure;
}

/// The CPUs a run may keep busy: `usable_cpus()`, and no more than its
/// control group's quota of CPU time allows (cgroup v2's cpu.max, of its own
/// group or any above it), rounded up.
unsigned cpus_for_the_run();
