#include "view/zoomed_out.h"

#include <utility>

#include "base/whole_io.h"
#include "view/band_stream.h"

namespace {

constexpr std::size_t FLUSH_BYTES = 1 << 16;

}  // namespace

ZoomedOutLevels::ZoomedOutLevels(std::uint64_t width, std::uint64_t height,
                                 std::vector<int> outputs)
    : width_(width), levels_(outputs.size()) {
    for (std::size_t index = 0; index < levels_.size(); ++index) {
        Level& level = levels_[index];
        width = halved(width);
        height = halved(height);
        level.width = width;
        level.output = outputs[index];
        level.out = ppm_header(width, height);
    }
}

bool ZoomedOutLevels::put(std::string_view pixels) {
    if (levels_.empty()) {
        return true;  // a picture of one tile has no level above it
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width_) * 3;
    while (writing_ && !pixels.empty()) {
        const std::size_t taken = std::min(pixels.size(), row_bytes - partial_.size());
        partial_.append(pixels.substr(0, taken));
        pixels.remove_prefix(taken);
        if (partial_.size() < row_bytes) {
            break;
        }
        Row row(width_);
        const auto* bytes = reinterpret_cast<const unsigned char*>(partial_.data());
        for (Pixel& pixel : row) {
            pixel = {static_cast<std::uint32_t>(bytes[0] << 16 | bytes[1] << 8 | bytes[2]), 1};
            bytes += 3;
        }
        partial_.clear();
        writing_ = take_row(0, std::move(row));
    }
    return writing_;
}

bool ZoomedOutLevels::finish() {
    // A level of an odd height ends in a row without its pair.
    for (std::size_t index = 0; writing_ && index < levels_.size(); ++index) {
        if (levels_[index].has_pending) {
            levels_[index].has_pending = false;
            writing_ = emit(index, nullptr);
        }
    }
    for (Level& level : levels_) {
        writing_ = writing_ && flush(level, true);
    }
    return writing_;
}

bool ZoomedOutLevels::take_row(std::size_t index, Row&& below) {
    Level& level = levels_[index];
    if (!level.has_pending) {
        level.pending = std::move(below);
        level.has_pending = true;
        return true;
    }
    level.has_pending = false;
    return emit(index, &below);
}

// Makes level `index`'s row from its pending row and the one below it (none
// at the end of a level of an odd height), writes it and hands it up.
bool ZoomedOutLevels::emit(std::size_t index, const Row* bottom) {
    Level& level = levels_[index];
    const Row& top = level.pending;
    Row row(level.width);
    for (std::uint64_t x = 0; x < level.width; ++x) {
        const std::uint64_t left = 2 * x;
        Pixel four[4];
        int n = 0;
        four[n++] = top[left];
        if (left + 1 < top.size()) {
            four[n++] = top[left + 1];
        }
        if (bottom != nullptr) {
            four[n++] = (*bottom)[left];
            if (left + 1 < bottom->size()) {
                four[n++] = (*bottom)[left + 1];
            }
        }
        Pixel best;
        for (int i = 0; i < n; ++i) {
            std::uint64_t sum = 0;
            for (int j = 0; j < n; ++j) {
                sum += four[j].color == four[i].color ? four[j].count : 0;
            }
            if (sum > best.count) {  // a tie keeps the first
                best = {four[i].color, sum};
            }
        }
        row[x] = best;
        level.out += {static_cast<char>(best.color >> 16), static_cast<char>(best.color >> 8),
                      static_cast<char>(best.color)};
    }
    if (!flush(level, false)) {
        return false;
    }
    return index + 1 >= levels_.size() || take_row(index + 1, std::move(row));
}

bool ZoomedOutLevels::flush(Level& level, bool all) {
    const bool due = level.out.size() >= FLUSH_BYTES || (all && !level.out.empty());
    if (!due) {
        return true;
    }
    const bool written = write_all(level.output, level.out);
    level.out.clear();
    return written;
}
