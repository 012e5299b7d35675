#pragma once

#include "base/refusal.h"
#include "tessera-grid/grid_command_line.h"

/// Reads the input as the command line says and writes its grid: to
/// standard output as it goes, or to `--output` and `--world` as new files
/// put in place only when whole.
Outcome<> run_grid(const GridCommandLine& line);
