// Runs tessera and the FreeImage floor alternately on the same generated grids
// and prints one table of medians, ratios and tessera's peak memory.
//   bench_driver [--sizes 1000,4000,10000] [--kinds characters,words]
//                [--formats png,bmp] [--pairs 5] [--dir DIRECTORY]
// Machines here are shared and noisy: compare ratios from the same run only.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "grid_generator.h"

namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0;
    long peak_kilobytes = 0;
    std::string out;
};

// Runs a program with its standard output captured; exits on failure.
Run run(const std::vector<std::string>& args, const fs::path& capture) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Run result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peak_kilobytes = usage.ru_maxrss;
    std::ifstream file(capture);
    result.out.assign(std::istreambuf_iterator<char>(file), {});
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "bench_driver: " << args[0] << " failed\n";
        std::exit(1);
    }
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');) {
        items.push_back(item);
    }
    return items;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::map<std::string, std::string> options = {{"--sizes", "1000,4000,10000"},
                                                  {"--kinds", "characters,words"},
                                                  {"--formats", "png,bmp"},
                                                  {"--pairs", "5"},
                                                  {"--dir", "build/bench/grids"}};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!options.contains(argv[i])) {
            std::cerr << "bench_driver: unknown option " << argv[i] << '\n';
            return 2;
        }
        options[argv[i]] = argv[i + 1];
    }
    const int pairs =
        std::max(1, static_cast<int>(std::strtol(options["--pairs"].c_str(), nullptr, 10)));
    const fs::path dir = options["--dir"];
    fs::create_directories(dir);
    const fs::path capture = dir / "stdout.txt";

    std::printf(
        "%d pairs per case after a warm-up; floor = read the grid file + allocate, copy "
        "and save the same picture\n\n",
        pairs);
    std::printf(
        "| grid | keys | format | tessera ms | floor ms | ratio | target | peak MB | "
        "budget MB | ns/cell |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    (void)std::fflush(stdout);

    for (const std::string& size_text : split(options["--sizes"])) {
        const auto side = static_cast<std::uint32_t>(std::stoul(size_text));
        for (const std::string& kind_name : split(options["--kinds"])) {
            const KeyKind kind = kind_name == "words" ? KeyKind::words : KeyKind::characters;
            const fs::path grid =
                dir / ("grid-" + kind_name).append("-").append(size_text).append(".csv");
            if (!fs::exists(grid)) {
                std::ofstream(grid, std::ios::binary) << generate_grid(side, side, kind, true);
            }
            const std::string rules = rules_for(kind);
            const double input_mb = static_cast<double>(fs::file_size(grid)) / 1e6;
            // The grid's final line end adds one row.
            const double cells = static_cast<double>(side) * (side + 1);
            const fs::path reference = dir / "reference.bmp";
            run({TESSERA_BINARY, grid, "-o", reference, "-c", rules}, capture);

            for (const std::string& format : split(options["--formats"])) {
                const fs::path tessera_out = dir / ("tessera." + format);
                const fs::path floor_out = dir / ("floor." + format);
                const std::vector<std::string> tessera = {TESSERA_BINARY, grid, "-o",
                                                          tessera_out,    "-c", rules};
                const std::vector<std::string> floor = {FLOOR_BINARY, reference, grid, floor_out};
                run(tessera, capture);
                run(floor, capture);

                std::vector<double> tessera_seconds;
                std::vector<double> floor_seconds;
                long peak = 0;
                for (int pair = 0; pair < pairs; ++pair) {
                    const Run t = run(tessera, capture);
                    tessera_seconds.push_back(t.seconds);
                    peak = std::max(peak, t.peak_kilobytes);
                    const Run f = run(floor, capture);
                    // The floor prints its read and save seconds.
                    char* rest = nullptr;
                    const double read = std::strtod(f.out.c_str(), &rest);
                    floor_seconds.push_back(read + std::strtod(rest, nullptr));
                }
                const double t = median(tessera_seconds);
                const double f = median(floor_seconds);
                const double budget = input_mb + 3 * cells / 1e6 + 32;
                std::printf("| %u² | %s | %s | %.0f | %.0f | %.2f | %.2f | %.0f | %.0f | %.1f |\n",
                            side, kind_name.c_str(), format.c_str(), t * 1e3, f * 1e3, t / f,
                            format == "png" ? 1.15 : 2.0, static_cast<double>(peak) * 1024.0 / 1e6,
                            budget, t / cells * 1e9);
                (void)std::fflush(stdout);
                fs::remove(tessera_out);
                fs::remove(floor_out);
            }
            fs::remove(reference);
        }
    }
}
