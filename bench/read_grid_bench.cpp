// Reading and cutting a grid against reading the same file into memory.
//   read_grid_bench [WIDTH HEIGHT] [benchmark flags]
// Prints the throughput of both and the reader's peak memory over the file size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "grid_generator.h"
#include "reference/cell_grid.h"

namespace {

// main sets both before any benchmark runs, and grid_bytes must equal the file's size. The
// memory-measuring process sets only the path.
std::string grid_path;
std::size_t grid_bytes = 0;

void plain_read(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream input(grid_path, std::ios::binary);
        // The buffer is left uninitialized, so the time holds no needless zeroing, and it is
        // allocated anew in each round as a reader would have to do.
        auto bytes = std::make_unique_for_overwrite<char[]>(grid_bytes);
        input.read(bytes.get(), static_cast<std::streamsize>(grid_bytes));
        // Makes the compiler treat the bytes as used, so the read can't be dropped.
        benchmark::DoNotOptimize(bytes[grid_bytes - 1]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * grid_bytes));
}

// Adding up the cell sizes gives the cutting a result that depends on every cell. The grid is
// freed before returning, so that is part of the time too.
std::size_t read_and_cut() {
    std::ifstream input(grid_path);
    const CellGrid grid = read_cell_grid(input);
    std::size_t cell_bytes = 0;
    for (const CellRow& row : grid.rows) {
        row.for_each_cell([&](std::string_view cell) { cell_bytes += cell.size(); });
    }
    return cell_bytes;
}

void read_cell_grid_and_cut_every_cell(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_and_cut());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * grid_bytes));
}

// The reader alone: lines found, cells not cut.
void read_cell_grid_only(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream input(grid_path);
        // The grid is a temporary and is freed within the round, as in the variant that cuts
        // cells; the difference between the two is the cutting.
        benchmark::DoNotOptimize(read_cell_grid(input).height);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * grid_bytes));
}

BENCHMARK(plain_read)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(read_cell_grid_only)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(read_cell_grid_and_cut_every_cell)->Unit(benchmark::kMillisecond)->MinTime(2);

// The process's peak resident memory so far, from the kernel's high-water mark.
long peak_kilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            // Skips the six characters of "VmHWM:"; strtol then passes over the blanks and stops
            // before the unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Runs the reader once in a fresh process, so that its peak is its own.
void report_peak_memory(const char* self) {
    const pid_t child = fork();
    if (child == 0) {
        // Starting the program afresh gives it a new memory image. A mere fork would begin with
        // the memory the benchmarks left behind.
        execl(self, self, "--measure-memory", grid_path.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Has to come before everything else, so that the child neither writes a new grid nor hands
    // this flag to the benchmark library.
    if (argc == 3 && std::strcmp(argv[1], "--measure-memory") == 0) {
        grid_path = argv[2];
        // Subtracted below to leave out what the process needs merely to start. A rise of 80,000
        // kilobytes for a 32 MB file is reported as 80.0 MB, 48.0 over the file size.
        const auto before = static_cast<double>(peak_kilobytes());
        benchmark::DoNotOptimize(read_and_cut());
        const auto after = static_cast<double>(peak_kilobytes());
        const double file_mb = static_cast<double>(std::filesystem::file_size(grid_path)) / 1e6;
        std::printf(
            "reader peak memory: %.1f MB above the process's start, for a %.1f MB file "
            "(%.1f MB over the file size)\n",
            (after - before) / 1e3, file_mb, (after - before) / 1e3 - file_mb);
        return 0;
    }

    std::uint32_t width = 4000;
    std::uint32_t height = 4000;
    // A leading digit tells a size from a benchmark flag.
    if (argc >= 3 && std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
        width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
        height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        // Moves the program name next to the remaining flags: "bench 2000 3000 --flag" becomes
        // "bench --flag", as the library expects.
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    grid_path = (std::filesystem::temp_directory_path() / "tessera-read-bench.csv").string();
    {
        // The text lives only in this block and is freed before the benchmarks start.
        const std::string text = generate_grid(width, height, KeyKind::characters, true);
        std::ofstream(grid_path, std::ios::binary) << text;
        grid_bytes = text.size();
    }
    std::printf("grid: %u x %u one-character cells, %.1f MB\n", width, height,
                static_cast<double>(grid_bytes) / 1e6);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs before the grid is removed, since the child reads the same file.
    report_peak_memory("/proc/self/exe");
    std::filesystem::remove(grid_path);
}
