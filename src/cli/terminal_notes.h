#pragma once

#include <cstdint>
#include <string>

#include "picture/progress.h"
#include "rules/rule_text_slips.h"

/// What a terminal is told where a picture is likely not the one meant: the
/// rules working as they should on words or a file not shaped as the user
/// thought. Each is a line beginning "tessera: ", each at most once a run;
/// a plain run keeps them to itself, and none changes the exit status.

/// Of the rule text, before the input is read, so that a long run can be stopped.
std::string rule_text_notes(const RuleTextSlips& slips);

/// Of a byte-order mark that begins the rule text, the first of those notes:
/// the one told too where the mark hid the default rule.
std::string byte_order_mark_note(const RuleTextSlips& slips);

/// Of the grid, after its picture of `width` x `height` pixels is saved.
std::string grid_notes(const Progress& progress, const char* input_path, std::uint64_t width,
                       std::uint64_t height);
