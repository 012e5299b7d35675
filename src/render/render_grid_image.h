#pragma once

#include "rules/color_rules.h"

/// Reads the grid from `input_path`, draws it with `table` (which must hold the
/// default rule) and saves it to `output_path` in the format its extension
/// selects. A regular file is read twice and never held; other input (a pipe, a
/// device) is read once and held until it is drawn. Reports every failure on
/// standard error, ending with "Could not save image." when no picture was
/// written, and returns whether it succeeded; a failure leaves `output_path` as
/// it was.
bool render_grid_image(const char* input_path, const char* output_path,
                       const ColorRuleTable& table);
