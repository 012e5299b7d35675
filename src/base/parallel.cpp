#include "base/parallel.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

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

namespace {

// The quota of the control group at `group` (a path under /sys/fs/cgroup) and
// every group above it, as CPUs, rounded up: the least; 0 where none is set.
unsigned quota_cpus(std::string group) {
    unsigned least = 0;
    for (;;) {
        std::ifstream limit("/sys/fs/cgroup" + group + "/cpu.max");
        std::string quota;
        std::uint64_t period = 0;
        if (limit >> quota >> period && quota != "max" && period > 0) {
            std::uint64_t microseconds = 0;
            const auto [end, error] =
                std::from_chars(quota.data(), quota.data() + quota.size(), microseconds);
            if (error == std::errc{} && microseconds > 0) {
                const auto cpus = static_cast<unsigned>(
                    std::min<std::uint64_t>((microseconds + period - 1) / period, 1U << 16));
                least = least == 0 ? cpus : std::min(least, cpus);
            }
        }
        const std::size_t slash = group.rfind('/');
        if (group.empty() || slash == std::string::npos) {
            return least;
        }
        group.resize(slash);
    }
}

}  // namespace

unsigned cpus_for_the_run() {
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    unsigned cpus = usable_cpus();
    while (std::getline(membership, line)) {
        if (line.starts_with("0::")) {  // the unified hierarchy's group
            const unsigned quota = quota_cpus(line.substr(3) == "/" ? "" : line.substr(3));
            cpus = quota == 0 ? cpus : std::min(cpus, quota);
        }
    }
    return cpus;
}
