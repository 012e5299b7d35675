#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "base/expected.h"
#include "grid/grid_file.h"
#include "grid/input_file.h"
#include "picture/picture_size.h"
#include "picture/progress.h"
#include "render/picture.h"
#include "render/size_check.h"
#include "rules/color_rules.h"

/// What the caller holds a picture of `size` to, as its size becomes known:
/// the `available` bytes of memory that remain for it, and whatever else it
/// must fit (the output format's limits).
using PictureCheck =
    std::function<Expected<void>(const PictureSize& size, std::uint64_t available)>;

/// A regular input file counted: its first pass done, its size known, no row drawn.
class CountedFile {
  public:
    [[nodiscard]] PictureSize size() const { return {file_.width(), file_.height()}; }
    [[nodiscard]] const GridFile& file() const { return file_; }

  private:
    friend Expected<CountedFile> count_file(const InputFile& input, const ColorRuleTable& table,
                                            Progress* progress);
    explicit CountedFile(GridFile file) : file_(std::move(file)) {}

    GridFile file_;
};

/// The first pass over a regular file: its width and rows counted, in parts
/// that threads take, so that the file is never held whole.
Expected<CountedFile> count_file(const InputFile& input, const ColorRuleTable& table,
                                 Progress* progress);

/// The second pass: the picture of a counted file, each row drawn as it is
/// read again. The caller has checked its size first.
Expected<Picture> draw_file(const CountedFile& counted, const ColorRuleTable& table,
                            Progress* progress);

/// The picture of input that cannot be read twice, drawn as it arrives into
/// memory that grows with the rows; `check` is asked as soon as the width, and
/// then each block of rows, is known, with what of `available` is left, and its
/// refusal stops the reading at once.
Expected<Picture> draw_stream_input(const InputFile& input, const ColorRuleTable& table,
                                    std::uint64_t available, const PictureCheck& check,
                                    Progress* progress);
