#pragma once

#include "base/expected.h"
#include "render/progress.h"
#include "rules/color_rules.h"

/// Reads the grid from `input_path`, draws it with `table` (which must hold the
/// default rule) and saves it to `output_path` in the format its extension
/// selects. A regular file is read twice, other input (a pipe, a device) once
/// and drawn as it arrives; only the picture is held. Fails with what kept
/// the picture from being read (`Failure::input`), made (`picture`) or saved
/// (`output`), leaving `output_path` as it was. Tells `progress`, when given
/// one, where it is.
Expected<void> render_grid_image(const char* input_path, const char* output_path,
                                 const ColorRuleTable& table, Progress* progress = nullptr);
