#include "render/memory_available.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>

namespace {

// What the save and the rest of the run take beside the picture: the
// encoders' buffers, the gathered writes, the threads' stacks.
constexpr std::uint64_t RESERVE = std::uint64_t{32} << 20;

// A "Name:   123 kB" line of a /proc file, in bytes; `fallback` if absent.
std::uint64_t proc_kilobytes(const char* file, std::string_view name, std::uint64_t fallback) {
    std::ifstream input(file);
    for (std::string line; std::getline(input, line);) {
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
            const char* const digits = line.c_str() + name.size() + 1;
            char* end = nullptr;
            errno = 0;
            const unsigned long long kilobytes = std::strtoull(digits, &end, 10);
            if (end != digits && errno == 0) {
                return kilobytes * 1024;
            }
        }
    }
    return fallback;
}

// What a resource limit leaves beside `used`; no limit leaves everything.
std::uint64_t left_under_limit(int resource, std::uint64_t used) {
    struct rlimit limit = {};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return std::uint64_t{limit.rlim_cur} - std::min<std::uint64_t>(limit.rlim_cur, used);
}

// The first number of a file, or `fallback` when it holds none ("max").
std::uint64_t number_in(const std::filesystem::path& file, std::uint64_t fallback) {
    std::ifstream input(file);
    std::uint64_t value = 0;
    return input >> value ? value : fallback;
}

// The number after `name` on its line of a "name value" file (memory.stat), or 0.
std::uint64_t stat_in(const std::filesystem::path& file, std::string_view name) {
    std::ifstream input(file);
    std::string key;
    for (std::uint64_t value = 0; input >> key >> value;) {
        if (key == name) {
            return value;
        }
    }
    return 0;
}

}  // namespace

std::uint64_t cgroup_memory_left(const std::filesystem::path& cgroups,
                                 const std::string& membership) {
    constexpr std::uint64_t UNLIMITED = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t left = UNLIMITED;
    std::istringstream lines(membership);
    for (std::string line; std::getline(lines, line);) {
        // "0::/path" for the unified hierarchy, "4:memory:/path" for the old one.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool unified = line.compare(0, first, "0") == 0 && controllers.empty();
        if (!unified && controllers != "memory") {
            continue;
        }
        const std::filesystem::path root = unified ? cgroups : cgroups / "memory";
        const char* const limit_file = unified ? "memory.max" : "memory.limit_in_bytes";
        const char* const usage_file = unified ? "memory.current" : "memory.usage_in_bytes";
        // The file cache that has not been used of late, which the kernel
        // reclaims before it runs out: the group and those below it.
        const char* const cache_name = unified ? "inactive_file" : "total_inactive_file";
        // A group's ancestors limit it as well: the tightest counts.
        for (std::filesystem::path group = root / line.substr(second + 1).erase(0, 1);;
             group = group.parent_path()) {
            const std::uint64_t limit = number_in(group / limit_file, UNLIMITED);
            if (limit != UNLIMITED) {
                const std::uint64_t usage = number_in(group / usage_file, 0);
                const std::uint64_t used =
                    usage - std::min(usage, stat_in(group / "memory.stat", cache_name));
                left = std::min(left, limit - std::min(limit, used));
            }
            if (group == root || !group.has_relative_path() || group.parent_path() == group) {
                break;
            }
        }
    }
    return left;
}

std::uint64_t memory_available() {
    constexpr std::uint64_t UNKNOWN = std::numeric_limits<std::uint64_t>::max();
    // Beyond what the system, or the control group this process runs in, has
    // free the kernel's out-of-memory killer ends the run, so the rest of the
    // run keeps a reserve there; a process limit only makes an allocation
    // fail, which the run reports.
    std::ifstream membership_file("/proc/self/cgroup");
    const std::string membership{std::istreambuf_iterator<char>(membership_file), {}};
    std::uint64_t system = std::min(proc_kilobytes("/proc/meminfo", "MemAvailable", UNKNOWN),
                                    cgroup_memory_left("/sys/fs/cgroup", membership));
    system -= std::min(system, RESERVE);
    const std::uint64_t address_space =
        left_under_limit(RLIMIT_AS, proc_kilobytes("/proc/self/status", "VmSize", 0));
    const std::uint64_t data =
        left_under_limit(RLIMIT_DATA, proc_kilobytes("/proc/self/status", "VmData", 0));
    return std::min({system, address_space, data});
}
