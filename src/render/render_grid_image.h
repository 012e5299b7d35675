#pragma once

#include "render/progress.h"
#include "rules/color_rules.h"

/// Reads the grid from `input_path`, draws it with `table` (which must hold the
/// default rule) and saves it to `output_path` in the format its extension
/// selects. A regular file is read twice, other input (a pipe, a device) once
/// and drawn as it arrives; only the picture is held. Reports every failure on
/// standard error in one line: a picture that cannot be made or saved
/// with "Could not save image." after it, an unreadable input without; and returns
/// whether it succeeded; a failure leaves `output_path` as it was. Tells
/// `progress`, when given one, where it is.
bool render_grid_image(const char* input_path, const char* output_path, const ColorRuleTable& table,
                       Progress* progress = nullptr);
