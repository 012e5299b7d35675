#include <gtest/gtest.h>

#include <string>

#include "cli/failure_message.h"

namespace {

TEST(FailureMessage, NamesWhatFailedAndEndsAFailedPictureWithCouldNotSave) {
    CommandLine command_line;
    command_line.program_name = "tessera";
    command_line.input_path = "in.csv";
    command_line.output_path = "out.png";
    struct Case {
        Failure failure;
        std::string message;
    };
    const Case cases[] = {
        {Failure::rule("1=zz"),
         "Invalid color in rule \"1=zz\": a color is hexadecimal digits, such as FF0000 for "
         "red.\n"},
        {Failure::standard_output("Broken pipe"),
         "Cannot write to standard output: Broken pipe.\n"},
        {Failure::input("No such file or directory"),
         "Cannot read input file 'in.csv': No such file or directory.\n"},
        {Failure::picture({70000, 1, false, true}, "it needs 1.2 GB; 1.0 GB are available"),
         "Cannot make a picture of 70000 x at least 1 pixels: it needs 1.2 GB; 1.0 GB are "
         "available.\nCould not save image.\n"},
        {Failure::output("not a regular file"),
         "Cannot save to 'out.png': not a regular file.\nCould not save image.\n"},
        // FreeImage refused the picture without a word of its own.
        {Failure::output(""), "Could not save image.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_message(c.failure, command_line), c.message);
    }
}

}  // namespace
