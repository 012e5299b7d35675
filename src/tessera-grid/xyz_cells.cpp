#include "tessera-grid/xyz_cells.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_set>
#include <vector>

namespace {

// The fields of one line: blanks or commas between them.
struct Fields {
    std::array<std::string_view, 3> field;
    std::size_t count = 0;  // more than 3 is told as 4
};

bool is_blank(char byte) {
    return byte == ' ' || byte == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

Fields fields_of(std::string_view line) {
    Fields fields;
    const bool commas = line.find(',') != std::string_view::npos;
    std::size_t at = 0;
    while (at <= line.size() && fields.count <= 3) {
        std::size_t end = 0;
        if (commas) {
            end = std::min(line.find(',', at), line.size());
        } else {
            while (at < line.size() && is_blank(line[at])) {
                ++at;
            }
            if (at == line.size()) {
                break;
            }
            end = at;
            while (end < line.size() && !is_blank(line[end])) {
                ++end;
            }
        }
        if (fields.count < 3) {
            fields.field[fields.count] =
                commas ? trimmed(line.substr(at, end - at)) : line.substr(at, end - at);
        }
        ++fields.count;
        at = end + 1;
    }
    return fields;
}

// One line at a time, without its line end; `number` counts from 1.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}

    bool next(std::string_view& line) {
        if (at_ >= text_.size()) {
            return false;
        }
        const std::size_t end = std::min(text_.find('\n', at_), text_.size());
        line = text_.substr(at_, end - at_);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        at_ = end + 1;
        ++number_;
        return true;
    }
    [[nodiscard]] std::uint64_t number() const { return number_; }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::uint64_t number_ = 0;
};

bool blank_line(std::string_view line) {
    return trimmed(line).empty();
}

// What a line that is no x,y,value line holds.
std::string fields_told(std::size_t count) {
    if (count == 3) {
        return "fields that are no numbers";
    }
    if (count > 3) {
        return "more than three fields";
    }
    return std::to_string(count) + (count == 1 ? " field" : " fields");
}

// A value's text, held in place where it is short, as most are: records
// are written in the grid's order, not the file's, and a text the record
// holds needs no read across the file.
class ValueText {
  public:
    ValueText() = default;
    explicit ValueText(std::string_view text)
        : length_(static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), LONG))) {
        if (text.size() < LONG) {
            std::memcpy(bytes_.data(), text.data(), text.size());
        } else {
            const char* start = text.data();
            const std::size_t size = text.size();
            std::memcpy(bytes_.data(), static_cast<const void*>(&start), sizeof start);
            std::memcpy(bytes_.data() + sizeof start, &size, sizeof size);
        }
    }

    [[nodiscard]] std::string_view view() const {
        if (length_ < LONG) {
            return {bytes_.data(), length_};
        }
        const char* start = nullptr;
        std::size_t size = 0;
        std::memcpy(static_cast<void*>(&start), bytes_.data(), sizeof start);
        std::memcpy(&size, bytes_.data() + sizeof start, sizeof size);
        return {start, size};
    }

  private:
    static constexpr std::size_t LONG = 23;  // and longer: where it lies in the file
    std::array<char, LONG> bytes_{};
    std::uint8_t length_ = 0;
};

struct Record {
    double x;
    double y;
    std::uint64_t line;
    ValueText value;
    std::uint64_t cell = 0;  // row * width + column, once placed
};

std::string number_text(double number) {
    std::array<char, 32> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    return {digits.data(), written.ptr};
}

// The grid of equal steps that one coordinate's values lie on.
struct Axis {
    double first = 0;
    double step = 0;  // 0 where all values are one
    std::uint64_t count = 1;

    [[nodiscard]] std::uint64_t index_of(double value) const {
        return step == 0 ? 0 : static_cast<std::uint64_t>(std::llround((value - first) / step));
    }
};

// Values that differ only by a float's rounding are one value: a step is
// found between the rest, the largest that leaves none of them between two
// of its places.
// One coordinate, and the most cells tessera draws along it: a scan line
// FreeImage counts in 32 bits of 24-bit pixels across, an int's rows down.
struct Coordinate {
    const char* name;
    const char* along;
    double most;
};
constexpr Coordinate X = {"x", "across", (4294967295.0 - 7) / 24};
constexpr Coordinate Y = {"y", "down", 2147483647.0};

Outcome<Axis> axis_of(std::vector<double> values, const Coordinate& coordinate) {
    std::ranges::sort(values);  // each value once
    const double low = values.front();
    const double high = values.back();
    const double noise = 1e-9 * std::max({std::fabs(low), std::fabs(high), high - low});
    std::vector<double> distinct;
    for (const double value : values) {
        if (distinct.empty() || value - distinct.back() > noise) {
            distinct.push_back(value);
        }
    }
    Axis axis{low, 0, 1};
    if (distinct.size() == 1) {
        return axis;
    }
    double least = high - low;
    for (std::size_t i = 1; i < distinct.size(); ++i) {
        least = std::min(least, distinct[i] - distinct[i - 1]);
    }
    constexpr int MOST_PARTS = 16;
    for (int parts = 1; parts <= MOST_PARTS; ++parts) {
        const double step = least / parts;
        const bool fits = std::ranges::all_of(distinct, [&](double value) {
            const double place = (value - low) / step;
            return std::fabs(place - std::round(place)) <= 0.01;
        });
        const double places = std::round((high - low) / step) + 1;
        if (fits && places > std::floor(coordinate.most)) {
            return Refusal{std::string("its ") + coordinate.name + " values, from " +
                           number_text(low) + " to " + number_text(high) + " in steps of " +
                           number_text(step) + ", make a grid " + number_text(places) + " cells " +
                           coordinate.along + ", more than tessera draws (" +
                           number_text(std::floor(coordinate.most)) + ")"};
        }
        if (fits) {
            axis.step = step;
            axis.count = static_cast<std::uint64_t>(places);
            return axis;
        }
    }
    return Refusal{std::string("its ") + coordinate.name +
                   " values lie on no grid of equal steps (" + number_text(distinct[0]) + ", " +
                   number_text(distinct[1]) + " and " +
                   number_text(distinct[distinct.size() > 2 ? 2 : 1]) + " among them)"};
}

Outcome<std::vector<Record>> read_records(std::string_view text) {
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    Lines lines(text);
    std::string_view line;
    bool first = true;
    while (lines.next(line)) {
        if (blank_line(line)) {
            continue;
        }
        const Fields fields = fields_of(line);
        const std::optional<double> x =
            fields.count == 3 ? read_number(fields.field[0]) : std::nullopt;
        const std::optional<double> y =
            fields.count == 3 ? read_number(fields.field[1]) : std::nullopt;
        const bool was_first = std::exchange(first, false);
        if (!x || !y) {
            if (was_first) {
                continue;  // a header
            }
            return Refusal{"line " + std::to_string(lines.number()) +
                           " is no x,y,value line: it holds " + fields_told(fields.count)};
        }
        if (!std::isfinite(*x) || !std::isfinite(*y)) {
            return Refusal{"line " + std::to_string(lines.number()) + " places its cell at " +
                           number_text(*x) + ", " + number_text(*y) + ", which is no place"};
        }
        records.push_back({*x, *y, lines.number(), ValueText(fields.field[2])});
    }
    if (records.empty()) {
        return Refusal{"it holds no x,y,value line"};
    }
    return records;
}

// Each value of one coordinate once: a file holds few, each many times over.
template <class Coordinate>
std::vector<double> distinct_values(const std::vector<Record>& records, const Coordinate& of) {
    std::unordered_set<double> seen;
    double last = of(records.front());
    seen.insert(last);
    for (const Record& record : records) {
        if (const double value = of(record); value != last) {  // a run of one y, say
            seen.insert(value);
            last = value;
        }
    }
    return {seen.begin(), seen.end()};
}

// Every cell in the order the grid is written, once: by rows, counted into
// place, then each row by its columns, where the file had another order.
Outcome<> put_in_order(std::vector<Record>& records, std::uint64_t width, std::uint64_t height) {
    const auto by_cell = [](const Record& a, const Record& b) {
        return a.cell < b.cell || (a.cell == b.cell && a.line < b.line);
    };
    if (!std::ranges::is_sorted(records, by_cell)) {
        std::vector<std::size_t> row_starts(height + 1);
        for (const Record& record : records) {
            ++row_starts[record.cell / width + 1];
        }
        std::partial_sum(row_starts.begin(), row_starts.end(), row_starts.begin());
        std::vector<Record> ordered(records.size());
        std::vector<std::size_t> next(row_starts.begin(), row_starts.end() - 1);
        for (const Record& record : records) {  // in file order within each row
            ordered[next[record.cell / width]++] = record;
        }
        records = std::move(ordered);
        for (std::uint64_t row = 0; row < height; ++row) {
            const auto from = records.begin() + static_cast<std::ptrdiff_t>(row_starts[row]);
            const auto to = records.begin() + static_cast<std::ptrdiff_t>(row_starts[row + 1]);
            if (!std::is_sorted(from, to, by_cell)) {
                std::sort(from, to, by_cell);
            }
        }
    }
    const auto twice = std::ranges::adjacent_find(
        records, [](const Record& a, const Record& b) { return a.cell == b.cell; });
    if (twice != records.end()) {
        return Refusal{"lines " + std::to_string(twice->line) + " and " +
                       std::to_string(std::next(twice)->line) + " both give the cell at " +
                       number_text(twice->x) + ", " + number_text(twice->y)};
    }
    return {};
}

}  // namespace

bool looks_like_xyz(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    int numbers = 0;
    constexpr int LINES_LOOKED_AT = 8;
    for (int looked = 0; looked < LINES_LOOKED_AT && lines.next(line);) {
        if (blank_line(line)) {
            continue;
        }
        const Fields fields = fields_of(line);
        if (fields.count == 3 && read_number(fields.field[0]) && read_number(fields.field[1])) {
            ++numbers;
        } else if (looked > 0) {
            return false;  // the first line alone may be a header
        }
        ++looked;
    }
    return numbers > 0;
}

Outcome<Placement> write_xyz_grid(std::string_view text, bool y_up, const CellKeys& keys,
                                  GridText& out) {
    Outcome<std::vector<Record>> read = read_records(text);
    if (!read) {
        return read.error();
    }
    std::vector<Record>& records = *read;
    const Outcome<Axis> columns =
        axis_of(distinct_values(records, [](const Record& record) { return record.x; }), X);
    if (!columns) {
        return columns.error();
    }
    const Outcome<Axis> rows =
        axis_of(distinct_values(records, [](const Record& record) { return record.y; }), Y);
    if (!rows) {
        return rows.error();
    }
    for (Record& record : records) {
        const std::uint64_t up = rows->index_of(record.y);
        const std::uint64_t row = y_up ? up : rows->count - 1 - up;
        record.cell = row * columns->count + columns->index_of(record.x);
    }
    if (Outcome<> ordered = put_in_order(records, columns->count, rows->count); !ordered) {
        return ordered.error();
    }
    out.start(columns->count);
    std::string key;
    auto next = records.begin();
    for (std::uint64_t row = 0; row < rows->count; ++row) {
        out.next_row();
        std::uint64_t written = 0;  // cells of this row, empty ones among them
        for (; next != records.end() && next->cell / columns->count == row; ++next) {
            const std::uint64_t at = next->cell % columns->count;
            for (std::uint64_t comma = at - written + (written > 0 ? 1 : 0); comma > 0; --comma) {
                out.push_back(',');
            }
            key.clear();
            keys.append_key(next->value.view(), key);
            out.append(key);
            written = at + 1;
        }
        for (std::uint64_t comma = columns->count - written - (written == 0 ? 1 : 0); comma > 0;
             --comma) {
            out.push_back(',');
        }
    }
    const double step_y = rows->step != 0 ? rows->step : columns->step;
    Placement placement;
    placement.across_x = columns->step != 0 ? columns->step : rows->step;
    placement.down_y = y_up ? step_y : -step_y;
    placement.centre_x = columns->first;
    placement.centre_y = y_up ? rows->first : rows->first + rows->step * double(rows->count - 1);
    return placement;
}
