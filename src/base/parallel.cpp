#include "base/parallel.h"

#include <sched.h>

#include <algorithm>

namespace {

// Below this much input per thread, starting one costs more than it saves.
constexpr std::uint64_t MIN_BYTES_PER_THREAD = std::uint64_t{1} << 20;

}  // namespace

unsigned usable_cpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
        return std::max(1U, std::thread::hardware_concurrency());
    }
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
}

unsigned threads_for(std::uint64_t input_bytes) {
    const std::uint64_t worth = std::max<std::uint64_t>(1, input_bytes / MIN_BYTES_PER_THREAD);
    return static_cast<unsigned>(std::min<std::uint64_t>(worth, usable_cpus()));
}
