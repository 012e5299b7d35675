#pragma once

#include <gtest/gtest.h>

#include "save/output_format.h"

/// The format an output name selects, for the checks that take one; a name
/// that selects none fails the test.
inline OutputFormat format_of(const char* output_path) {
    const Expected<OutputFormat> format = find_output_format(output_path);
    EXPECT_TRUE(format.has_value()) << output_path;
    return format ? *format : OutputFormat{};
}
