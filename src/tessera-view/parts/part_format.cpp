#include "tessera-view/parts/part_format.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <map>
#include <sstream>

#include "base/descriptor.h"
#include "tessera-view/page/page_directory.h"
#include "tessera-view/pyramid/pyramid_shape.h"
#include "tessera-view/pyramid/tile_pyramid.h"
#include "tessera-view/pyramid/zoomed_out.h"

namespace {

constexpr int MOST_STEPS = 15;

}  // namespace

int PartFacts::steps_of(std::uint64_t rows) {
    return std::min(std::countr_zero(rows / TILE_SIZE), MOST_STEPS);
}

std::string PartFacts::text() const {
    return "band " + std::to_string(band) + "\nrows " + std::to_string(rows) + "\nsteps " +
           std::to_string(steps) + "\nwidth " + std::to_string(width) + "\nheight " +
           std::to_string(height) + "\nencoder " + encoder + "\ntiles " + tiles + "\nname " + name +
           "\n";
}

Outcome<PartFacts> PartFacts::read(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) {  // the first of a field counts, the name last
            fields.emplace(line.substr(0, blank), line.substr(blank + 1));
        }
    }
    PartFacts facts;
    const auto number = [&](const char* field, std::uint64_t& value) {
        const std::string& digits = fields[field];
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc{} && end == digits.data() + digits.size();
    };
    std::uint64_t steps = 0;
    if (!number("band", facts.band) || !number("rows", facts.rows) || !number("steps", steps) ||
        !number("width", facts.width) || !number("height", facts.height)) {
        return Refusal{"its facts cannot be read"};
    }
    const auto out_of_range = [](const std::string& what) {
        return Refusal{"its facts are out of range: " + what};
    };
    if (facts.band == 0 || facts.rows == 0 || facts.rows % TILE_SIZE != 0) {
        return out_of_range("band " + std::to_string(facts.band) + " of bands of " +
                            std::to_string(facts.rows) + " rows");
    }
    if (steps != static_cast<std::uint64_t>(steps_of(facts.rows))) {
        return out_of_range(std::to_string(steps) + " levels above the native one, in bands of " +
                            std::to_string(facts.rows) + " rows");
    }
    if (facts.width == 0 || facts.width > MOST_SIDE) {
        return out_of_range("a width of " + std::to_string(facts.width) + ", where a picture is " +
                            std::to_string(MOST_SIDE) + " wide at most");
    }
    if (facts.height == 0 || facts.height > facts.rows) {
        return out_of_range("a height of " + std::to_string(facts.height) + " in a band of " +
                            std::to_string(facts.rows) + " rows");
    }
    // Where the band ends in the picture: within what a picture may be high.
    if (facts.height > MOST_SIDE || facts.band - 1 > (MOST_SIDE - facts.height) / facts.rows) {
        return out_of_range("band " + std::to_string(facts.band) + " of bands of " +
                            std::to_string(facts.rows) + " rows ends past row " +
                            std::to_string(MOST_SIDE));
    }
    facts.steps = static_cast<int>(steps);
    facts.encoder = fields["encoder"];
    facts.tiles = fields["tiles"];
    facts.name = fields["name"];
    return facts;
}

std::vector<PartLevel> PartFacts::levels() const {
    std::vector<PartLevel> levels;
    std::uint64_t width = this->width;
    std::uint64_t height = this->height;
    for (int step = 0; step <= steps; ++step) {
        levels.push_back({level_directory(steps - step), first_row() / (TILE_SIZE << step),
                          tiles_along(height), tiles_along(width), step == 0});
        width = ZoomedOutLevels::halved(width);
        height = ZoomedOutLevels::halved(height);
    }
    return levels;
}

std::uint64_t PartFacts::top_width() const {
    return ZoomedOutLevels::halved(width, steps);
}

std::uint64_t PartFacts::top_height() const {
    return ZoomedOutLevels::halved(height, steps);
}

std::string PartFacts::picture_name() const {
    const std::string number = std::to_string(band);
    // The last run of digits in the name that is the band's number, and the
    // one mark that parts it from the rest of the name.
    const auto digit = [&](std::size_t at) {
        return std::isdigit(static_cast<unsigned char>(name[at])) != 0;
    };
    for (std::size_t end = name.size(); end > 0;) {
        if (!digit(end - 1)) {
            --end;
            continue;
        }
        std::size_t start = end - 1;
        while (start > 0 && digit(start - 1)) {
            --start;
        }
        std::string_view run = std::string_view(name).substr(start, end - start);
        run.remove_prefix(std::min(run.find_first_not_of('0'), run.size() - 1));
        if (run == number) {
            if (start > 0 && std::string_view("-_. ").find(name[start - 1]) != std::string::npos) {
                --start;
            }
            return start == 0 ? name : name.substr(0, start) + name.substr(end);
        }
        end = start;
    }
    return name;
}

bool is_part(const char* path) {
    const Descriptor fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat mark = {};
    return fd.get() >= 0 && fstatat(fd.get(), PART.mark, &mark, AT_SYMLINK_NOFOLLOW) == 0;
}
