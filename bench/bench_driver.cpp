// Runs tessera and the FreeImage floor alternately on the same generated grids
// and prints one table of medians, ratios and tessera's peak memory.
//   bench_driver [--sizes 1000,4000,10000] [--kinds characters,words]
//                [--formats png,bmp] [--pairs 5] [--large SIDE] [--dir DIRECTORY]
// Every grid gets a second row with the grid fed through a pipe; --large adds
// one SIDE x SIDE words grid to BMP, tessera alone, from a file and a pipe;
// --long-line GB adds a grid of one line of GB gigabytes (a 2 x 2 picture);
// --lookup SIDE (1000 unless 0) draws SIDE x SIDE cells of 4000 keys on one
// CPU, keys that differ in their first bytes against keys that differ only in
// the middle, which a hash of a key's ends would put in one chain; --view SIDE
// (4000 unless 0) makes tessera-view's page of a SIDE x SIDE picture;
// --rules MB (350 unless 0) runs tessera-rules on grids of about MB megabytes.
// Machines here are shared and noisy: compare ratios from the same run only.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

#include "base/parallel.h"
#include "grid_generator.h"

namespace fs = std::filesystem;

namespace {

// What one finished child process yields. The figures belong to that child alone, so the driver's
// own memory and the feeder's never enter the table.
struct Run {
    double seconds = 0;
    long peak_kilobytes = 0;
    std::string out;
};

// Feeds a file into a pipe from a process of its own; returns the read end.
int pipe_from(const fs::path& input, pid_t& feeder) {
    // Both ends start at -1, which is no valid descriptor.
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0) {
        std::perror("bench_driver: pipe");
        std::exit(1);
    }
    feeder = fork();
    if (feeder == 0) {
        // The feeder keeps only the write end. If it also held the read end, a reader that quit
        // early would leave it blocked on a full pipe instead of ending it.
        close(ends[0]);
        const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buffer(std::size_t{1} << 20);
        for (ssize_t got = 0; (got = read(in, buffer.data(), buffer.size())) > 0;) {
            // A pipe may take fewer bytes than offered, so the rest of the buffer is offered again
            // from `done` until the whole block is through.
            for (ssize_t done = 0; done < got;) {
                const ssize_t wrote =
                    write(ends[1], buffer.data() + done, static_cast<std::size_t>(got - done));
                if (wrote <= 0) {
                    _exit(1);
                }
                done += wrote;
            }
        }
        // _exit skips the exit handlers and stdio buffers copied from the driver by fork; a plain
        // exit could print pending table text a second time.
        _exit(0);
    }
    // The reader sees end of file only when every copy of the write end is closed, so the driver
    // must give up its own here or the program reading the pipe would wait forever.
    close(ends[1]);
    return ends[0];
}

// Runs a program with its standard output captured, and its standard input
// fed through a pipe from `piped_input` when one is given; exits on failure.
Run run(const std::vector<std::string>& args, const fs::path& capture,
        const fs::path& piped_input = {}) {
    pid_t feeder = -1;
    // The pipe and its feeder are set up before the clock starts, so their creation is not timed.
    // The feeding itself runs alongside the child and does count, as far as the child has to wait
    // for it.
    const int input = piped_input.empty() ? -1 : pipe_from(piped_input, feeder);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // Each run truncates the same capture file, so a short output can't be followed by the
        // tail of a longer one from the run before.
        const int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        if (input >= 0) {
            dup2(input, STDIN_FILENO);
        }
        std::vector<char*> argv;
        // The pointers refer to strings owned by `args`, which stay in place until execv replaces
        // the process image.
        argv.reserve(args.size() + 1);
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        // execv needs a null pointer after the last argument. It does not search PATH, so args[0]
        // has to be a path to the program.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv could not start the program; the parent sees a non-zero status
        // and stops the benchmark.
        _exit(127);
    }
    // The driver must drop its copy of the read end. While it stayed open, a feeder whose reader
    // had finished early would block on a full pipe, and the waitpid below would never return.
    if (input >= 0) {
        close(input);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would keep the
    // highest peak of all children so far, and a small run after a large one would show the wrong
    // figure.
    wait4(child, &status, 0, &usage);
    Run result;
    // The clock stops as soon as the child is gone, before the feeder is reaped and the captured
    // output is read back.
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peak_kilobytes = usage.ru_maxrss;
    // `feeder` stays -1 without piped input. Reaping it keeps ended feeders from piling up over
    // many runs.
    if (feeder > 0) {
        waitpid(feeder, nullptr, 0);
    }
    std::ifstream file(capture);
    result.out.assign(std::istreambuf_iterator<char>(file), {});
    // An exit code has a meaning only after a normal exit, so that is tested first; death by a
    // signal counts as failure too. One failed run ends the whole benchmark, as its time would
    // distort a median.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "bench_driver: " << args[0] << " failed\n";
        std::exit(1);
    }
    return result;
}

// Takes a copy, so sorting leaves the caller's order alone. {5, 1, 3} gives 3, and {1, 2, 4, 9}
// gives (2 + 4) / 2 = 3. At least one value is required, which main ensures by raising the number
// of pairs to 1 or more.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Cuts at commas without trimming. An empty list gives no items, "png," gives one, and "png,,bmp"
// gives three with an empty one in the middle.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');) {
        items.push_back(item);
    }
    return items;
}

// One line of the table, in base units; print turns them into milliseconds, megabytes and
// nanoseconds. A zero in `floor_seconds` or `cells` means that the figures resting on it are shown
// as "-".
struct Row {
    std::string grid;
    std::string keys;
    std::string format;
    std::string input;
    unsigned threads = 0;
    double tessera_seconds = 0;
    double floor_seconds = 0;  // 0: not measured
    long peak_kilobytes = 0;
    // Only shown beside the peak for comparison; the driver does not fail when a run goes over it.
    double budget_mb = 0;
    double cells = 0;
};

// Columns must stay in the order of the heading that main prints. Memory comes in units of 1024
// bytes and is shown in millions of bytes: 100000 kilobytes are 102.4 MB, printed as 102.
void print(const Row& row) {
    // The time targets are against the floor, which reads a file, whatever tessera reads.
    std::string target = row.format == "png" ? "1.02" : "1.00";
    if (row.floor_seconds == 0) {
        target = "-";
    }
    std::string floor = "-";
    std::string ratio = "-";
    // The ratio divides by the floor's time, so it is worked out only when there is one. Tessera
    // at 0.30 s against a floor of 0.25 s shows 1.20.
    if (row.floor_seconds > 0) {
        floor = std::to_string(std::lround(row.floor_seconds * 1e3));
        char text[32];
        (void)std::snprintf(text, sizeof text, "%.2f", row.tessera_seconds / row.floor_seconds);
        ratio = text;
    }
    std::string per_cell = "-";  // no figure for a grid of a few cells on a long line
    // Seconds per cell times 1e9: 0.08 s for 16,004,000 cells prints as 5.0 ns.
    if (row.cells > 0) {
        char text[32];
        (void)std::snprintf(text, sizeof text, "%.1f", row.tessera_seconds / row.cells * 1e9);
        per_cell = text;
    }
    std::printf("| %s | %s | %s | %s | %u | %.0f | %s | %s | %s | %.0f | %.0f | %s |\n",
                row.grid.c_str(), row.keys.c_str(), row.format.c_str(), row.input.c_str(),
                row.threads, row.tessera_seconds * 1e3, floor.c_str(), ratio.c_str(),
                target.c_str(), static_cast<double>(row.peak_kilobytes) * 1024.0 / 1e6,
                row.budget_mb, per_cell.c_str());
    (void)std::fflush(stdout);
}

// Returns the path of a cached grid, written on first use and kept between runs. The name holds
// only the kind and the side, so after a change to the generator the old files must be deleted by
// hand or they go on being used.
fs::path generated_grid(const fs::path& dir, std::uint32_t side, const std::string& kind_name) {
    fs::path grid =
        dir / ("grid-" + kind_name).append("-").append(std::to_string(side)).append(".csv");
    if (!fs::exists(grid)) {
        // The grid grows under another name in the same directory and is renamed when complete. A
        // run broken off halfway therefore leaves no short grid under the final name for later
        // runs to pick up.
        const fs::path partial = grid.string() + ".partial";
        {
            std::ofstream out(partial, std::ios::binary);
            // Any name but "words" means one-character keys. The choice of rules in main makes the
            // same test, and the two must agree for the keys to match.
            write_grid(out, side, side, kind_name == "words" ? KeyKind::words : KeyKind::characters,
                       true);
        }
        // The block above has closed the stream by now, so buffered rows are in the file before it
        // gets its final name.
        fs::rename(partial, grid);
    }
    return grid;
}

struct Pairs {
    double tessera_seconds = 0;  // medians
    double floor_seconds = 0;
    // The highest peak of all the pairs, not a median, since a budget has to hold for every run.
    long peak_kilobytes = 0;
};

// Runs tessera and the floor alternately, `pairs` times; tessera's input
// comes through a pipe from `piped_input` when one is given.
Pairs alternate(const std::vector<std::string>& tessera, const std::vector<std::string>& floor,
                const fs::path& capture, const fs::path& piped_input, int pairs) {
    std::vector<double> tessera_seconds;
    std::vector<double> floor_seconds;
    Pairs result;
    // The two programs take turns instead of running in two blocks, so a slow spell of the machine
    // tends to hit both sides and disturbs their ratio less.
    for (int pair = 0; pair < pairs; ++pair) {
        const Run t = run(tessera, capture, piped_input);
        tessera_seconds.push_back(t.seconds);
        result.peak_kilobytes = std::max(result.peak_kilobytes, t.peak_kilobytes);
        // The floor reads the grid from its file even when tessera gets it through a pipe.
        const Run f = run(floor, capture);
        // The floor prints its read and save seconds.
        char* rest = nullptr;
        // The floor's own figures are used, not the time of its process, which would include
        // start-up and decoding the reference picture. The first strtod leaves `rest` behind the
        // first number: "0.012000 0.250000" gives 0.262 s.
        const double read = std::strtod(f.out.c_str(), &rest);
        floor_seconds.push_back(read + std::strtod(rest, nullptr));
    }
    result.tessera_seconds = median(tessera_seconds);
    result.floor_seconds = median(floor_seconds);
    return result;
}

// A grid of `side` x `side` cells drawn from 4000 keys of 20 bytes, and the
// rules for them: `colliding` keys share their first and last eight bytes.
fs::path lookup_grid(const fs::path& dir, std::uint32_t side, bool colliding, std::string& rules) {
    constexpr int KEYS = 4000;
    std::vector<std::string> keys;
    // The rules are built on every call, even when the grid file already exists, because the
    // caller needs them for the command line.
    rules = "<default>=000000";
    for (int i = 0; i < KEYS; ++i) {
        // Key 7 is "ZONE-AAA0007BBB-2026" when colliding and "0007ZONE-AAABBB-2026" otherwise.
        // Both are 20 bytes long, so the two grids have the same size.
        char key[32];
        (void)std::snprintf(key, sizeof key,
                            colliding ? "ZONE-AAA%04dBBB-2026" : "%04dZONE-AAABBB-2026", i);
        keys.emplace_back(key);
        // Colors run from 100000 to 103999: six digits each, and a different one for every key.
        rules.append(";").append(key).append("=").append(std::to_string(100000 + i));
    }
    fs::path grid = dir / ((colliding ? "lookup-colliding-" : "lookup-ordinary-") +
                           std::to_string(side) + ".csv");
    if (!fs::exists(grid)) {
        std::ofstream out(grid, std::ios::binary);
        // A fixed seed makes both grids draw the same key numbers in the same cells, so they
        // differ only in where the distinguishing digits stand.
        std::uint64_t state = 12345;
        // side - 1 commas make a first line of `side` empty cells. The side must be at least 1, as
        // the unsigned subtraction would wrap at 0; main calls this only for sides above 0.
        out << std::string(side - 1, ',');
        for (std::uint32_t y = 0; y < side; ++y) {
            out << '\n';
            for (std::uint32_t x = 0; x < side; ++x) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                // In a generator of this form, modulo a power of two, the low bits repeat after
                // short periods, so the key is picked from the upper 31 bits.
                out << (x == 0 ? "" : ",") << keys[(state >> 33) % KEYS];
            }
        }
    }
    return grid;
}

// What starting a process costs before it does any work.
void print_start_up(const fs::path& capture) {
    // The bare `/bin/true` shows how much of the figure is fork, exec and wait, which every time
    // in the tables contains as well. With 21 runs the median is one of the measured values.
    std::vector<double> tessera;
    std::vector<double> nothing;
    for (int i = 0; i < 21; ++i) {
        tessera.push_back(run({TESSERA_BINARY, "-h"}, capture).seconds);
        nothing.push_back(run({"/bin/true"}, capture).seconds);
    }
    std::printf("\nStart-up, median of 21: `tessera -h` %.1f ms, `/bin/true` %.1f ms.\n",
                median(tessera) * 1e3, median(nothing) * 1e3);
}

// tessera-view's page of a picture tessera drew, and of the same picture as
// four bands, against tessera's own time for that picture as PNG.
void print_view(const fs::path& dir, std::uint32_t side, int pairs, const fs::path& capture) {
    const fs::path grid = generated_grid(dir, side, "characters");
    const std::string rules = rules_for(KeyKind::characters);
    const fs::path picture = dir / "view.png";
    const std::vector<std::string> tessera = {TESSERA_BINARY, grid, "-o", picture, "-c", rules};
    run(tessera, capture);
    std::vector<std::string> bands;
    const std::uint32_t band_rows = (side + 3) / 4;
    for (std::uint32_t top = 0; top < side; top += band_rows) {
        bands.push_back(
            (dir / ("view-band-" + std::to_string(bands.size() + 1) + ".png")).string());
        run({"/usr/bin/vips", "crop", picture, bands.back(), "0", std::to_string(top),
             std::to_string(side), std::to_string(std::min(band_rows, side - top))},
            capture);
    }
    const fs::path page = dir / "view-page";
    std::vector<std::string> from_picture = {TESSERA_VIEW_BINARY, "-c", rules, picture, page};
    std::vector<std::string> from_bands = {TESSERA_VIEW_BINARY, "-c", rules};
    from_bands.insert(from_bands.end(), bands.begin(), bands.end());
    from_bands.push_back(page);

    std::printf(
        "\n| page of | tessera-view ms | tessera PNG ms | ratio | peak MB |\n"
        "|---|---:|---:|---:|---:|\n");
    for (const auto& [name, command] :
         {std::pair{"a " + std::to_string(side) + "² picture", from_picture},
          std::pair{std::string("its 4 bands"), from_bands}}) {
        std::vector<double> view_seconds;
        std::vector<double> tessera_seconds;
        long peak = 0;
        for (int i = 0; i < pairs; ++i) {
            fs::remove_all(page);
            const Run v = run(command, capture);
            view_seconds.push_back(v.seconds);
            peak = std::max(peak, v.peak_kilobytes);
            tessera_seconds.push_back(run(tessera, capture).seconds);
        }
        std::printf("| %s | %.0f | %.0f | %.2f | %.0f |\n", name.c_str(),
                    median(view_seconds) * 1e3, median(tessera_seconds) * 1e3,
                    median(view_seconds) / median(tessera_seconds),
                    static_cast<double>(peak) / 1024);
        (void)std::fflush(stdout);
    }
    fs::remove_all(page);
    fs::remove(picture);
    for (const std::string& band : bands) {
        fs::remove(band);
    }
}

// tessera-rules on a grid of about `megabytes` of each kind, from the file
// and through a pipe, against tessera's own time for that grid as BMP, read
// the same way.
void print_rules(const fs::path& dir, unsigned megabytes, int pairs, const fs::path& capture) {
    std::printf(
        "\n| tessera-rules on | input | MB | tessera-rules ms | tessera BMP ms | ratio | "
        "peak MB |\n|---|---|---:|---:|---:|---:|---:|\n");
    // The bytes a cell takes with its comma: one key of 1 byte, or of 5-8.
    for (const auto& [kind_name, cell_bytes] :
         {std::pair{"characters", 2.0}, std::pair{"words", 7.6}}) {
        const auto side = static_cast<std::uint32_t>(std::sqrt(megabytes * 1e6 / cell_bytes));
        const fs::path grid = generated_grid(dir, side, kind_name);
        const std::string rules =
            rules_for(kind_name == std::string("words") ? KeyKind::words : KeyKind::characters);
        const fs::path out = dir / "tessera-rules.bmp";
        for (const bool piped : {false, true}) {
            const std::string input = piped ? "/dev/stdin" : grid.string();
            const std::vector<std::string> keys = {TESSERA_RULES_BINARY, input};
            const std::vector<std::string> tessera = {TESSERA_BINARY, input, "-o", out,
                                                      "-c",           rules};
            run(keys, capture, piped ? grid : fs::path{});  // warms the page cache
            std::vector<double> keys_seconds;
            std::vector<double> tessera_seconds;
            long peak = 0;
            for (int i = 0; i < pairs; ++i) {
                const Run k = run(keys, capture, piped ? grid : fs::path{});
                keys_seconds.push_back(k.seconds);
                peak = std::max(peak, k.peak_kilobytes);
                tessera_seconds.push_back(run(tessera, capture, piped ? grid : fs::path{}).seconds);
            }
            std::printf("| %u² %s | %s | %.0f | %.0f | %.0f | %.2f | %.0f |\n", side, kind_name,
                        piped ? "pipe" : "file", static_cast<double>(fs::file_size(grid)) / 1e6,
                        median(keys_seconds) * 1e3, median(tessera_seconds) * 1e3,
                        median(keys_seconds) / median(tessera_seconds),
                        static_cast<double>(peak) / 1024);
            (void)std::fflush(stdout);
        }
        fs::remove(out);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    std::map<std::string, std::string> options = {{"--sizes", "1000,4000,10000"},
                                                  {"--kinds", "characters,words"},
                                                  {"--formats", "png,bmp"},
                                                  {"--pairs", "5"},
                                                  {"--large", "0"},
                                                  {"--long-line", "0"},
                                                  {"--lookup", "1000"},
                                                  {"--view", "4000"},
                                                  {"--rules", "350"},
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
    const auto large = static_cast<std::uint32_t>(std::stoul(options["--large"]));
    const auto long_line_gb = static_cast<unsigned>(std::stoul(options["--long-line"]));
    const auto lookup_side = static_cast<std::uint32_t>(std::stoul(options["--lookup"]));
    const auto view_side = static_cast<std::uint32_t>(std::stoul(options["--view"]));
    const auto rules_megabytes = static_cast<unsigned>(std::stoul(options["--rules"]));
    const fs::path dir = options["--dir"];
    fs::create_directories(dir);
    const fs::path capture = dir / "stdout.txt";

    std::printf(
        "%d pairs per case after a warm-up; floor = read the grid file + allocate, copy "
        "and save the same picture; budget = 3 bytes a pixel + 24 MB from a file, + 32 MB "
        "through a pipe; %u usable CPUs\n\n",
        pairs, usable_cpus());
    std::printf(
        "| grid | keys | format | input | threads | tessera ms | floor ms | ratio | target | "
        "peak MB | budget MB | ns/cell |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    (void)std::fflush(stdout);

    for (const std::string& size_text : split(options["--sizes"])) {
        const auto side = static_cast<std::uint32_t>(std::stoul(size_text));
        for (const std::string& kind_name : split(options["--kinds"])) {
            const fs::path grid = generated_grid(dir, side, kind_name);
            const std::string rules =
                rules_for(kind_name == "words" ? KeyKind::words : KeyKind::characters);
            const std::uint64_t input_bytes = fs::file_size(grid);
            // The grid's final line end adds one row.
            const double cells = static_cast<double>(side) * (side + 1);
            const double picture_mb = 3 * cells / 1e6;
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

                const Pairs from_file = alternate(tessera, floor, capture, {}, pairs);
                Row row{size_text + "²",
                        kind_name,
                        format,
                        "file",
                        threads_for(input_bytes),
                        from_file.tessera_seconds,
                        from_file.floor_seconds,
                        from_file.peak_kilobytes,
                        picture_mb + 24,
                        cells};
                print(row);

                // Through a pipe the grid is read once and drawn as it arrives.
                const std::vector<std::string> piped = {TESSERA_BINARY, "/dev/stdin", "-o",
                                                        tessera_out,    "-c",         rules};
                const Pairs from_pipe = alternate(piped, floor, capture, grid, pairs);
                row.input = "pipe";
                row.threads = usable_cpus();
                row.tessera_seconds = from_pipe.tessera_seconds;
                row.floor_seconds = from_pipe.floor_seconds;
                row.peak_kilobytes = from_pipe.peak_kilobytes;
                row.budget_mb = picture_mb + 32;
                print(row);
                fs::remove(tessera_out);
                fs::remove(floor_out);
            }
            fs::remove(reference);
        }
    }

    if (large > 0) {
        const fs::path grid = generated_grid(dir, large, "words");
        const std::string rules = rules_for(KeyKind::words);
        const fs::path out = dir / "tessera-large.bmp";
        const std::vector<std::string> tessera = {TESSERA_BINARY, grid, "-o", out, "-c", rules};
        run(tessera, capture);  // warms the page cache
        const Run t = run(tessera, capture);
        const double cells = static_cast<double>(large) * (large + 1);
        print({std::to_string(large) + "²", "words", "bmp", "file",
               threads_for(fs::file_size(grid)), t.seconds, 0, t.peak_kilobytes,
               3 * cells / 1e6 + 24, cells});
        const Run p = run({TESSERA_BINARY, "/dev/stdin", "-o", out, "-c", rules}, capture, grid);
        print({std::to_string(large) + "²", "words", "bmp", "pipe", usable_cpus(), p.seconds, 0,
               p.peak_kilobytes, 3 * cells / 1e6 + 32, cells});
        fs::remove(out);
    }
    if (long_line_gb > 0) {
        // The width line, one line of long cells and cells past the width, and a short row.
        const fs::path grid = dir / ("long-line-" + std::to_string(long_line_gb) + ".csv");
        if (!fs::exists(grid)) {
            std::ofstream file(grid, std::ios::binary);
            file << "a,b\n";
            const std::string piece = std::string(1 << 20, 'x') + "," + std::string(1 << 20, ',');
            const std::uint64_t pieces = std::uint64_t{long_line_gb} * 1000000000 / piece.size();
            for (std::uint64_t i = 0; i < pieces; ++i) {
                file << piece;
            }
            file << "\nx,x";
        }
        const std::string rules = rules_for(KeyKind::words);
        const fs::path out = dir / "tessera-long-line.bmp";
        const double cells = 0;
        const std::string name = std::to_string(long_line_gb) + " GB line";
        const Run f = run({TESSERA_BINARY, grid, "-o", out, "-c", rules}, capture);
        print({name, "words", "bmp", "file", threads_for(fs::file_size(grid)), f.seconds, 0,
               f.peak_kilobytes, 24, cells});
        const Run p = run({TESSERA_BINARY, "/dev/stdin", "-o", out, "-c", rules}, capture, grid);
        print({name, "words", "bmp", "pipe", usable_cpus(), p.seconds, 0, p.peak_kilobytes, 32,
               cells});
        fs::remove(out);
    }
    if (lookup_side > 0) {
        for (const bool colliding : {false, true}) {
            std::string rules;
            const fs::path grid = lookup_grid(dir, lookup_side, colliding, rules);
            const fs::path out = dir / "tessera-lookup.bmp";
            const std::vector<std::string> tessera = {
                "/usr/bin/taskset", "-c", "0", TESSERA_BINARY, grid, "-o", out, "-c", rules};
            run(tessera, capture);  // warms the page cache
            std::vector<double> seconds;
            long peak = 0;
            for (int i = 0; i < pairs; ++i) {
                const Run t = run(tessera, capture);
                seconds.push_back(t.seconds);
                peak = std::max(peak, t.peak_kilobytes);
            }
            const double cells = static_cast<double>(lookup_side) * lookup_side;
            print({std::to_string(lookup_side) + "²",
                   colliding ? "4000 keys alike at both ends" : "4000 keys", "bmp", "file", 1,
                   median(seconds), 0, peak, 3 * cells / 1e6 + 24, cells});
            fs::remove(out);
        }
    }
    if (view_side > 0) {
        print_view(dir, view_side, pairs, capture);
    }
    if (rules_megabytes > 0) {
        print_rules(dir, rules_megabytes, pairs, capture);
    }
    print_start_up(capture);
}
