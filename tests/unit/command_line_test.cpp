#include <gtest/gtest.h>

#include "cli/command_line.h"

namespace {

// The kernel never lets a test start the binary with argc 0, so the parser is
// called with it directly; it ends the process, hence a death test.
TEST(ParseCommandLineDeathTest, AnEmptyArgumentVectorNamesTheTool) {
    char* argv[] = {nullptr};
    CommandLine command_line;
    EXPECT_EXIT(parse_command_line(0, argv, command_line), testing::ExitedWithCode(1),
                "^Incorrect number of input files.\nUsage: tessera <inputfile> \\[options\\]\n");
}

}  // namespace
