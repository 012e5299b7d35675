// The three programs tell the same failure in one text: a rule text that is
// refused, and a standard output that cannot be written, tessera's words,
// each companion with its name before them and at most a clause of its own.
#include <gtest/gtest.h>

#include <string>

#include "blackbox/tool.h"

namespace {

class MessagesTest : public Blackbox {
  protected:
    void SetUp() override {
        Blackbox::SetUp();
        write_file("grid.csv", "a,b\n1,2\n2,1");
        ASSERT_EQ(shell("tessera grid.csv -o grid.png -c '<default>=0;1=FF0000' >/dev/null").status,
                  0);
    }
};

TEST_F(MessagesTest, ARefusedRuleTextInEveryProgramsWords) {
    const struct {
        const char* rules;
        const char* text;
    } refusals[] = {
        {"<default>=0;1 = FF0000",
         "Invalid color in rule \"=\": spaces, commas and semicolons separate rules; write "
         "1=FF0000, not 1 = FF0000"},
        {"<default>=0;1=red",
         "Invalid color in rule \"1=red\": a color is hexadecimal digits, such as FF0000 for red"},
    };
    const std::string view_clause =
        "; give the rules the pictures were drawn with, as tessera took them";
    for (const auto& [rules, text] : refusals) {
        SCOPED_TRACE(rules);
        write_file("rules.txt", rules);
        const struct {
            std::string command;
            std::string err;
        } programs[] = {
            {"tessera grid.csv -o out.png -c \"$(cat rules.txt)\"", std::string(text) + ".\n"},
            {"tessera-rules -c \"$(cat rules.txt)\" grid.csv",
             "tessera-rules: " + std::string(text) + ".\n"},
            {"tessera-view -c \"$(cat rules.txt)\" grid.png page",
             "tessera-view: " + std::string(text) + view_clause + ".\n"},
        };
        for (const auto& [command, err] : programs) {
            const ToolRun run = shell(command);
            EXPECT_EQ(run.status, 1) << command;
            EXPECT_EQ(run.err, err) << command;
        }
    }
}

TEST_F(MessagesTest, AFullStandardOutputInEveryProgramsWords) {
    const std::string text = "Cannot write to standard output: No space left on device.\n";
    const struct {
        const char* command;
        std::string err;
    } programs[] = {
        {"tessera grid.csv -o out.png -c '<default>=0;1=FF0000'", text},
        {"tessera-rules grid.csv", "tessera-rules: " + text},
        {"tessera-rules --help", "tessera-rules: " + text},
        {"tessera-view grid.png page", "tessera-view: " + text},
        {"tessera-view --help", "tessera-view: " + text},
    };
    for (const auto& [command, err] : programs) {
        const ToolRun run = shell(std::string(command) + " >/dev/full");
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, err) << command;
    }
}

}  // namespace
