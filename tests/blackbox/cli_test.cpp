#include <cstdint>
#include <filesystem>

#include "tool.h"

namespace {

// What a run is expected to end with.
enum class Ending : std::uint8_t {
    help,           // usage on standard output, status 0
    scanner_error,  // the scanner's line, "Invalid option." and usage on standard error, status 1
    refused,        // `message` and usage on standard error, status 1
    picture,        // `echo` on standard output, nothing on standard error, out.png written
};

// One row of the table: `name` labels failures, `args` are the words after the program name, and
// `detail` is compared only for the endings refused and picture.
struct Case {
    const char* name;
    std::vector<std::string> args;
    Ending ending;
    // The refusal's message, or the expected echo. The initializer keeps GCC's
    // -Wmissing-field-initializers quiet for the rows that leave it out.
    std::string detail = {};  // NOLINT(readability-redundant-member-init)
    // Sets POSIXLY_CORRECT for the run, under which getopt stops looking for options at the first
    // operand.
    bool posixly_correct = false;
};

// Each message holds its line feed, because the tests join USAGE directly to it.
const std::string NO_INPUT = "Incorrect number of input files.\n";
const std::string NO_OUTPUT = "You have to specify the output file.\n";
const std::string NO_RULES =
    "You have to specify at least the <default> color transformation rule.\n";

class CommandLineTest : public Blackbox {
  protected:
    void SetUp() override {
        Blackbox::SetUp();
        write_file("in.csv", "a,b\n1,x\n");
        // Two names that begin like options: the table gives "-" as a plain operand and reaches
        // "-in.csv" after "--".
        write_file("-", "a\n1\n");
        write_file("-in.csv", "a\n1\n");
    }

    // Runs one row and checks everything its ending promises. The expectations are fatal in one
    // place only, so a failing row seldom hides its other differences, and the rows after it still
    // run.
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        // The rows of a table share one directory; a picture left by an earlier row would falsify
        // the checks for out.png below.
        std::filesystem::remove(path("out.png"));
        RunOptions options;
        if (c.posixly_correct) {
            options.environment.emplace_back("POSIXLY_CORRECT", "1");
        }
        // `this->` is needed: inside its own initializer, `run` already names the new variable,
        // not the method.
        const ToolRun run = this->run(c.args, options);
        switch (c.ending) {
            case Ending::help:
                EXPECT_EQ(run.status, 0);
                EXPECT_TRUE(same_bytes(USAGE, run.out));
                EXPECT_TRUE(same_bytes("", run.err));
                break;
            case Ending::scanner_error: {
                EXPECT_EQ(run.status, 1);
                EXPECT_TRUE(same_bytes("", run.out));
                // The scanner's own line comes first, in its own words.
                const std::size_t line_end = run.err.find('\n');
                // Without a line feed, line_end + 1 would wrap to 0 and the comparison below would
                // take the whole text. A failure here leaves check(), not the test.
                ASSERT_NE(line_end, std::string::npos);
                // rfind() from position 0 can match only at the start, so this asks whether the
                // text begins with the tool's name.
                EXPECT_EQ(run.err.rfind("tessera: ", 0), 0U) << run.err;
                EXPECT_TRUE(same_bytes("Invalid option.\n" + USAGE, run.err.substr(line_end + 1)));
                break;
            }
            case Ending::refused:
                EXPECT_EQ(run.status, 1);
                EXPECT_TRUE(same_bytes("", run.out));
                EXPECT_TRUE(same_bytes(c.detail + USAGE, run.err));
                break;
            case Ending::picture:
                EXPECT_EQ(run.status, 0);
                EXPECT_TRUE(same_bytes(c.detail, run.out));
                EXPECT_TRUE(same_bytes("", run.err));
                EXPECT_TRUE(std::filesystem::exists(path("out.png")));
                // Returns rather than breaks, since the check after the switch is for the endings
                // that must leave no picture.
                return;
        }
        EXPECT_FALSE(std::filesystem::exists(path("out.png")));
    }
};

// Each row is a separate run of the tool, so options do not carry over from one row to the next.
TEST_F(CommandLineTest, HelpAndFailureTable) {
    // Rows that lack several things also fix the order of the complaints: no words at all gives
    // only the message about the input, and in.csv alone only the one about the output. For
    // "-=1;=0" the echo is "- 1" and " 0": the key, a blank and the color in decimal, with the
    // empty key serving as the default.
    const Case cases[] = {
        {"no words", {}, Ending::refused, NO_INPUT},
        {"-h alone", {"-h"}, Ending::help},
        {"--help alone", {"--help"}, Ending::help},
        {"--h abbreviates --help", {"--h"}, Ending::help},
        {"-h after a valid line", {"in.csv", "-o", "out.png", "-c", RULES, "-h"}, Ending::help},
        {"help wins over later errors", {"-h", "-x", "a", "b"}, Ending::help},
        {"letters behind -h are never examined", {"-hx"}, Ending::help},
        {"an error before help", {"-x", "-h"}, Ending::scanner_error},
        {"unknown letter", {"in.csv", "-o", "out.png", "-c", RULES, "-x"}, Ending::scanner_error},
        {"unknown long name", {"in.csv", "--bogus"}, Ending::scanner_error},
        {"-o last", {"in.csv", "-c", RULES, "-o"}, Ending::scanner_error},
        {"--output last", {"in.csv", "-c", RULES, "--output"}, Ending::scanner_error},
        {"-c last", {"in.csv", "-o", "out.png", "-c"}, Ending::scanner_error},
        {"--help with an argument", {"--help=yes"}, Ending::scanner_error},
        {"no operand", {"-o", "out.png", "-c", RULES}, Ending::refused, NO_INPUT},
        {"two operands",
         {"in.csv", "in.csv", "-o", "out.png", "-c", RULES},
         Ending::refused,
         NO_INPUT},
        {"nothing but an operand", {"in.csv"}, Ending::refused, NO_OUTPUT},
        {"no rule text", {"in.csv", "-o", "out.png"}, Ending::refused, NO_RULES},
        {"-o takes -c as its argument", {"in.csv", "-o", "-c"}, Ending::refused, NO_RULES},
        {"an empty rule text passes, then lacks a default",
         {"in.csv", "-o", "out.png", "-c", ""},
         Ending::refused,
         NO_RULES},
        {"--colors= passes, then lacks a default",
         {"in.csv", "-o", "out.png", "--colors="},
         Ending::refused,
         NO_RULES},
        {"operand first", {"in.csv", "-o", "out.png", "-c", RULES}, Ending::picture, ECHO},
        {"operand between", {"-o", "out.png", "in.csv", "-c", RULES}, Ending::picture, ECHO},
        {"operand last", {"-o", "out.png", "-c", RULES, "in.csv"}, Ending::picture, ECHO},
        {"attached arguments", {"in.csv", "-oout.png", "-c" + RULES}, Ending::picture, ECHO},
        {"long forms with =",
         {"in.csv", "--output=out.png", "--colors=" + RULES},
         Ending::picture,
         ECHO},
        {"long forms, next word",
         {"in.csv", "--output", "out.png", "--colors", RULES},
         Ending::picture,
         ECHO},
        {"abbreviated long forms",
         {"in.csv", "--out=out.png", "--c", RULES},
         Ending::picture,
         ECHO},
        {"one-letter long forms",
         {"in.csv", "--o", "out.png", "--co=" + RULES},
         Ending::picture,
         ECHO},
        {"an argument may begin with -",
         {"in.csv", "-o", "out.png", "-c", "-=1;=0"},
         Ending::picture,
         "- 1\n 0\n"},
        {"the last -o wins",
         {"in.csv", "-o", "first.png", "-o", "out.png", "-c", RULES},
         Ending::picture,
         ECHO},
        {"the last -c wins",
         {"in.csv", "-o", "out.png", "-c", "=FF", "-c", RULES},
         Ending::picture,
         ECHO},
        {"-- ends the options",
         {"-o", "out.png", "-c", RULES, "--", "-in.csv"},
         Ending::picture,
         ECHO},
        {"a lone - is an operand", {"-", "-o", "out.png", "-c", RULES}, Ending::picture, ECHO},
        {"POSIXLY_CORRECT: operand last",
         {"-o", "out.png", "-c", RULES, "in.csv"},
         Ending::picture,
         ECHO,
         true},
        {"POSIXLY_CORRECT: operand first",
         {"in.csv", "-o", "out.png", "-c", RULES},
         Ending::refused,
         NO_INPUT,
         true},
    };
    for (const Case& c : cases) {
        check(c);
    }
    // check() looks only at out.png, so the file named by the overruled -o is checked here. No row
    // removes it, so one look after the loop is enough.
    EXPECT_FALSE(std::filesystem::exists(path("first.png")));
}

TEST_F(CommandLineTest, UsageShowsTheProgramNameAsGiven) {
    RunOptions options;
    options.program_name = "./bin/tessera";
    const ToolRun run = this->run({}, options);
    EXPECT_EQ(run.status, 1);
    // Takes the first line with its line feed. If there were none, npos + 1 would be 0 and the
    // empty text would fail the comparison.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), NO_INPUT);
    const std::string usage_line = "Usage: ./bin/tessera <inputfile> [options]\n";
    // Just the line with the program name is compared here; the table compares the whole usage
    // text.
    EXPECT_EQ(run.err.substr(NO_INPUT.size(), usage_line.size()), usage_line);
}

// Linux starts such a process with one empty word; the usage line names the tool.
TEST_F(CommandLineTest, AnArgumentVectorWithoutAProgramName) {
    RunOptions options;
    options.program_name = std::nullopt;
    const ToolRun run = this->run({}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes("", run.out));
    EXPECT_TRUE(same_bytes(NO_INPUT + USAGE, run.err));
}

// An empty path counts as given, so the message about a missing output file does not come. The
// rules are echoed first, and the run fails only when it saves.
TEST_F(CommandLineTest, EmptyOutputPathPassesAndThenCannotBeSaved) {
    const ToolRun run = this->run({"in.csv", "-o", "", "-c", RULES});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes(ECHO, run.out));
    // Only the start and, below, the end of the message are compared, which leaves what stands
    // between them open.
    EXPECT_EQ(run.err.rfind("Cannot save to '': the name has no extension", 0), 0U) << run.err;
    EXPECT_TRUE(run.err.ends_with(".\nCould not save image.\n")) << run.err;
}

// The echo comes out before the missing default is noticed. "<DEFAULT>" is echoed like an ordinary
// key and does not count as the default, so case matters.
TEST_F(CommandLineTest, RulesWithoutADefaultAreRefusedAfterTheirEcho) {
    for (const std::string rules : {"1=FF0000", "<DEFAULT>=00FF00"}) {
        SCOPED_TRACE(rules);
        const ToolRun run = this->run({"in.csv", "-o", "out.png", "-c", rules});
        EXPECT_EQ(run.status, 1);
        // Builds the expected echo from the key and the color in decimal: FF0000 is 255 * 65536 =
        // 16711680, and 00FF00 is 255 * 256 = 65280.
        EXPECT_TRUE(same_bytes(
            rules.substr(0, rules.find('=')) + (rules[0] == '1' ? " 16711680\n" : " 65280\n"),
            run.out));
        EXPECT_TRUE(same_bytes(NO_RULES + USAGE, run.err));
        EXPECT_FALSE(std::filesystem::exists(path("out.png")));
    }
}

TEST_F(CommandLineTest, ARuleWithoutANumberStopsTheRun) {
    // An existing picture must survive a run that fails on its rules; the last line of the test
    // reads it back.
    write_file("out.png", "old");
    const ToolRun run = this->run({"missing.csv", "-o", "out.png", "-c", "=FF;1=#FF0000;2=0"});
    EXPECT_EQ(run.status, 1);
    // Rules are echoed one by one: the first, FF, appears as 255, the second stops the run, and
    // the valid third is not reached.
    EXPECT_TRUE(same_bytes(" 255\n", run.out));
    // The input is never looked at: it does not even exist.
    EXPECT_TRUE(same_bytes(
        "Invalid color in rule \"1=#FF0000\": a color is hexadecimal digits, such as FF0000 for "
        "red.\n",
        run.err));
    EXPECT_EQ(read_file("out.png"), "old");
}

// A name or a rule on standard error is always the one line it seems: no byte
// of it ends the line or reaches the terminal as a command.
TEST_F(CommandLineTest, NamesAndRulesInMessagesShowTheirControlBytesEscaped) {
    // Holds a line feed followed by what looks like a message of the tool, a terminal sequence
    // that sets the window title, and a byte that is not valid UTF-8.
    const std::string odd = "a\nCannot read input file \x1B]0;owned\x07\xFF";
    // A raw string, so the backslashes are real characters: the tool must print \n, \e, \x07 and
    // \xff as visible text.
    const std::string shown = R"(a\nCannot read input file \e]0;owned\x07\xff)";
    write_file(odd + ".csv", "a,b");  // a width line and no rows
    // Hides the outer Case within this test. `out` is the whole standard output, but `err` is only
    // how standard error begins.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    // The rows put the odd text in a directory entry to save to, an extension, a missing input, an
    // input without rows, and the rules themselves.
    const Case cases[] = {
        {{"in.csv", "-o", "missing/" + odd + ".png", "-c", RULES},
         ECHO,
         "Cannot save to 'missing/" + shown +
             ".png': cannot create a file beside it: No such file or directory.\n" +
             COULD_NOT_SAVE},
        {{"in.csv", "-o", "map." + odd, "-c", RULES},
         ECHO,
         "Cannot save to 'map." + shown + "': no format goes by the extension '" + shown + "'"},
        {{"missing" + odd, "-o", "out.png", "-c", RULES},
         ECHO,
         "Cannot read input file 'missing" + shown + "': No such file or directory.\n"},
        {{odd + ".csv", "-o", "out.png", "-c", RULES},
         ECHO,
         "Cannot make a picture of 2 x 0 pixels: '" + shown +
             ".csv' has no rows after its width line.\n" + COULD_NOT_SAVE},
        // The echo is data: byte for byte what the rule says. (Blanks and
        // semicolons separate rules, so no rule holds a line feed.)
        {{"in.csv", "-o", "out.png", "-c", "\x1B[2J\xFF=FF;\x1B[31m\x07\xFF=zz"},
         "\x1B[2J\xFF 255\n",
         "Invalid color in rule \"\\e[31m\\x07\\xff=zz\": a color is hexadecimal digits, such as "
         "FF0000 for red.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const ToolRun run = this->run(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(c.out, run.out));
        // The list of extensions after this one's is another test's.
        EXPECT_TRUE(same_bytes(c.err, run.err.substr(0, c.err.size())));
        // Searches all of standard error, including what follows the compared beginning, for a raw
        // escape byte. Standard output is exempt, as the last row expects such bytes in the echo.
        EXPECT_EQ(run.err.find('\x1B'), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.png")));
}

TEST_F(CommandLineTest, ARuleBrokenBySpacesIsToldAsSuch) {
    // missing.csv does not exist, so a message about the rule shows that the rules are judged
    // before the input is opened.
    const ToolRun run =
        this->run({"missing.csv", "-o", "out.png", "-c", "<default> = FF00FF; 0 = FFFFFF"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_bytes("", run.out));  // "<default>" alone is no rule, and "=" the first one
    EXPECT_TRUE(
        same_bytes("Invalid color in rule \"=\": spaces, commas and semicolons separate "
                   "rules; write 1=FF0000, not 1 = FF0000.\n",
                   run.err));
    EXPECT_FALSE(std::filesystem::exists(path("out.png")));
}

// The same -h gives status 0 in the table; here the text cannot be delivered, and the run must say
// so and end with status 1.
TEST_F(CommandLineTest, HelpThatCannotBeWrittenIsAFailure) {
    struct Case {
        StandardOutput output;
        const char* reason;
    };
    // The reasons are the system's texts for ENOSPC, from a device that is always full, and EBADF,
    // from a descriptor that is not open.
    for (const Case c : {Case{StandardOutput::full_device, "No space left on device"},
                         Case{StandardOutput::closed, "Bad file descriptor"}}) {
        SCOPED_TRACE(c.reason);
        RunOptions options;
        options.standard_output = c.output;
        const ToolRun run = this->run({"-h"}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(same_bytes(std::string("Cannot write to standard output: ") + c.reason + ".\n",
                               run.err));
    }
}

}  // namespace
