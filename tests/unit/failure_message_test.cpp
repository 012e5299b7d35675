#include <gtest/gtest.h>

#include <string>

#include "base/shown_text.h"
#include "cli/failure_message.h"
#include "picture/picture_size.h"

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
        {Failure::rule("="),
         "Invalid color in rule \"=\": spaces, commas and semicolons separate rules; write "
         "1=FF0000, not 1 = FF0000.\n"},
        {Failure::standard_output("Broken pipe"),
         "Cannot write to standard output: Broken pipe.\n"},
        {Failure::input("No such file or directory"),
         "Cannot read input file 'in.csv': No such file or directory.\n"},
        {picture_failure({70000, 1, false, true}, "it needs 1.2 GB; 1.0 GB are available"),
         "Cannot make a picture of 70000 x at least 1 pixels: it needs 1.2 GB; 1.0 GB are "
         "available.\nCould not save image.\n"},
        {Failure::output("not a regular file"),
         "Cannot save to 'out.png': not a regular file.\nCould not save image.\n"},
        // FreeImage refused the picture without a word of its own.
        {Failure::output(""), "Could not save image.\n"},
        {Failure::out_of_memory(), "Out of memory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_message(c.failure, command_line), c.message);
    }
}

}  // namespace

TEST(ShownText, EscapesWhatCouldForgeALineOrCommandTheTerminal) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The NUL case passes its length, since a literal read as a C string would stop at the NUL.
    // The backslash is doubled so that a name containing the characters \n cannot pass for an
    // escaped line feed.
    const Case cases[] = {
        {"map.png", "map.png"},
        {"grüne Karte €.png", "grüne Karte €.png"},        // UTF-8 of two and three bytes
        {"\xF0\x9F\x97\xBA.png", "\xF0\x9F\x97\xBA.png"},  // and of four
        {"a\nb\tc\rd", R"(a\nb\tc\rd)"},
        {"\x1B]0;title\x07", "\\e]0;title\\x07"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7F", "del\\x7f"},
        {R"(back\slash)", R"(back\\slash)"},
        {"\xFF\xFE", R"(\xff\xfe)"},                  // never UTF-8
        {"\xC3", "\\xc3"},                            // cut short
        {"\xC3(", "\\xc3("},                          // not followed by a continuation
        {"\xC0\xAF", "\\xc0\\xaf"},                   // an overlong '/'
        {"\xED\xA0\x80", R"(\xed\xa0\x80)"},          // a surrogate
        {"\xF4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},  // past U+10FFFF
        {"\xC2\x9B"
         "2J",
         "\\xc2\\x9b2J"},          // U+009B, the C1 CSI
        {"\xC2\xA0", "\xC2\xA0"},  // U+00A0 is text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shown_text(c.text), c.shown);
    }
}

// Only the quoted part is escaped: the line feeds that end the message stay real ones.
TEST(FailureMessage, QuotesNamesAndRulesEscaped) {
    CommandLine command_line;
    command_line.input_path = "in\n.csv";
    command_line.output_path = "out\x1B[2J.png";
    EXPECT_EQ(failure_message(Failure::input("No such file or directory"), command_line),
              "Cannot read input file 'in\\n.csv': No such file or directory.\n");
    EXPECT_EQ(failure_message(Failure::output("not a regular file"), command_line),
              "Cannot save to 'out\\e[2J.png': not a regular file.\nCould not save image.\n");
    // The single byte 0xFF comes out as the four characters \xff.
    EXPECT_EQ(failure_message(Failure::rule("1=\xFF"), command_line),
              "Invalid color in rule \"1=\\xff\": a color is hexadecimal digits, such as FF0000 "
              "for red.\n");
}
