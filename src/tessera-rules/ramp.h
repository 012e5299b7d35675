#pragma once

#include <cstddef>
#include <string_view>

#include "rules/color_rules.h"

/// The color of the `at`th of `count` ordered keys, from 0: the value of
/// viridis (Stefan van der Walt and Nathaniel Smith, 2015, matplotlib's default
/// colormap: its 256 published values rounded to 8 bits, and 8 of them a step
/// more where the rounding would stop their lightness rising) nearest to its
/// place along it, dark blue to yellow. Its lightness in OKLab rises with
/// every value, so up to 256 keys have colors of rising lightness, and more
/// share them in order.
ColorValue ramp_color(std::size_t at, std::size_t count);

/// Whether key `a` comes before key `b` in their order: numbers by their
/// value, ahead of every other key, and those by their bytes.
bool comes_before(std::string_view a, std::string_view b);
