#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tool.h"

namespace {

class TerminalNotesTest : public Blackbox {
  protected:
    struct Told {
        const char* name;  // the input's name, in the test's directory
        std::string grid;
        std::string rules;
        std::string told;  // on a terminal, with `name` for the input
    };

    // On a terminal, from the file and from a pipe, `told` is what the
    // terminal shows; elsewhere standard error is empty; the pictures are the same.
    void expect_told(const Told& c) const {
        SCOPED_TRACE(c.name);
        write_file(c.name, c.grid);
        RunOptions terminal;
        terminal.terminal.columns = 80;
        const ToolRun shown = run({c.name, "-o", "out.png", "-c", c.rules}, terminal);
        EXPECT_EQ(shown.status, 0);
        EXPECT_TRUE(same_bytes(as_shown(c.told), without_status_line(shown.terminal)));

        RunOptions piped = terminal;
        piped.input = c.grid;
        const ToolRun from_pipe = run({"/dev/stdin", "-o", "pipe.png", "-c", c.rules}, piped);
        EXPECT_EQ(from_pipe.status, 0);
        std::string told_of_pipe = c.told;
        for (std::size_t at = 0; (at = told_of_pipe.find(c.name, at)) != std::string::npos;) {
            told_of_pipe.replace(at, std::strlen(c.name), "/dev/stdin");
        }
        EXPECT_TRUE(same_bytes(as_shown(told_of_pipe), without_status_line(from_pipe.terminal)));
        EXPECT_EQ(read_file("pipe.png"), read_file("out.png"));

        const ToolRun plain = run({c.name, "-o", "plain.png", "-c", c.rules});
        EXPECT_EQ(plain.status, 0);
        EXPECT_TRUE(same_bytes("", plain.err));
        EXPECT_EQ(plain.out, shown.out);
        EXPECT_EQ(read_file("plain.png"), read_file("out.png"));
        EXPECT_TRUE(load_picture("plain.png").has_value());
    }
};

// A run shows its status line from half a second on, which a slow machine
// reaches in any run: the notes are compared without it.
TEST(WithoutStatusLine, TakesOutTheLinesAndTheirEraseAndNothingElse) {
    EXPECT_TRUE(same_bytes(
        "tessera: no cell matched.\r\n",
        without_status_line("\rsaving PNG  93 bytes  0.5 s\033[K\rsaving PNG  93 bytes  0.6 s\033[K"
                            "\r\033[Ktessera: no cell matched.\r\n")));
    EXPECT_TRUE(same_bytes("tessera: a\r\ntessera: b\r\n",
                           without_status_line("tessera: a\r\n\rreading  2 MB  0.5 s\033[K\r\033["
                                               "Ktessera: b\r\n")));
    // Nothing else is taken: a carriage return of a note, an escape of another kind.
    for (const char* kept : {"a\rb\r\n", "\r\033[2K", "\033[K", "text\r"}) {
        EXPECT_TRUE(same_bytes(kept, without_status_line(kept)));
    }
}

const std::string NO_MATCH_IN_GRID =
    "tessera: no cell of 'grid.csv' matched a rule; every pixel has the default color.\n";

TEST_F(TerminalNotesTest, ARuleTextThatLikelyMeansOtherRulesIsTold) {
    SKIP_UNLESS_TERMINAL();
    const std::string words_are_no_rule =
        "; spaces, commas and semicolons separate rules, so a key cannot hold one.\n";
    const Told cases[] = {
        {"grid.csv", "a,b\n1,mountains", "<default>=000000;high mountains=FF0000;1=00FF00",
         "tessera: 1 word of the rule text has no '=' and is no rule: 'high'" + words_are_no_rule},
        {"grid.csv", "a,b\n1,x", "<default>=0 a b\x1b c d e\tf 1=1",
         "tessera: 6 words of the rule text have no '=' and are no rule: 'a', 'b\\e', 'c', "
         "'d', 'e' and 1 more" +
             words_are_no_rule},
        // Rules written from a grid with CR LF line ends.
        {"grid.csv", "a,b\n44,1", "<default>=000000\r\n44\r=6c9a00\r\n45\r=00FF00\r\n1=FF0000",
         "tessera: 2 words of the rule text have no '=' and are no rule: '44', '45'" +
             words_are_no_rule +
             "tessera: the rule text holds carriage returns, which separate rules as spaces do.\n"
             "tessera: the rule text sets 1 key more than once with different colors; the last "
             "rule holds: the default (3 times).\n"},
        {"grid.csv", "a,b\n1,2", "<default>=0;1=FF0000;2=1;1=00FF00;=1;2=1;1=FF0000;<default>=0",
         "tessera: the rule text sets 2 keys more than once with different colors; the last "
         "rule of each holds: the default (3 times), '1' (3 times).\n"},
        {"grid.csv", "a,b\n1,2", "<default>=0;1=0;1=1;2=0;2=1;3=0;3=1;4=0;4=1;5=0;5=1;6=0;6=1",
         "tessera: the rule text sets 6 keys more than once with different colors; the last "
         "rule of each holds: '1' (2 times), '2' (2 times), '3' (2 times), '4' (2 times), '5' (2 "
         "times) and 1 more.\n"},
        // The same key and color twice, and words that are rules, tell nothing.
        {"grid.csv", "a,b\n1,2", "<default>=0 ;; 1=FF0000,1=FF0000", ""},
        // A byte-order mark, as a Windows editor saves it, is part of the first key.
        {"grid.csv", "a,b\n1,2",
         "\xEF\xBB\xBF"
         "1=FF0000;<default>=0",
         "tessera: the rule text begins with a byte-order mark, which is part of its first key "
         "'\xEF\xBB\xBF"
         "1'; an editor's 'UTF-8 without BOM' leaves it out.\n" +
             NO_MATCH_IN_GRID},
        // Colors the hex reader stops in: '=' in a key, a letter past F.
        {"grid.csv", "a,b\n1,2", "<default>=0;a=b=00FF00;1=FF00ZZ",
         "tessera: the color of rule 'a=b=00FF00' is read as b up to '=00FF00', of rule "
         "'1=FF00ZZ' as FF00 up to 'ZZ'; a key cannot hold '='.\n"},
        {"grid.csv", "a,b\n1,2", "<default>=0 1=FF00ZZ 2=1g 3=2g 4=3g 5=4g 6=0x5x",
         "tessera: the color of rule '1=FF00ZZ' is read as FF00 up to 'ZZ', of rule '2=1g' as 1 "
         "up to 'g', of rule '3=2g' as 2 up to 'g', of rule '4=3g' as 3 up to 'g', of rule '5=4g' "
         "as 4 up to 'g' and 1 more.\n"},
    };
    for (const Told& c : cases) {
        expect_told(c);
    }
}

// A byte-order mark before <default> hides the default rule: the command line
// is refused as without one, and a terminal is told why first.
TEST_F(TerminalNotesTest, AByteOrderMarkThatHidesTheDefaultRuleIsToldBeforeTheUsage) {
    SKIP_UNLESS_TERMINAL();
    write_file("grid.csv", "a,b\n1,2");
    const std::string rules = "\xEF\xBB\xBF<default>=00FF00;1=FF0000";
    const std::string refused = "You have to specify at least the <default> color";
    RunOptions terminal;
    terminal.terminal.columns = 80;
    const ToolRun shown = run({"grid.csv", "-o", "out.png", "-c", rules}, terminal);
    EXPECT_EQ(shown.status, 1);
    const std::string note = as_shown(
        "tessera: the rule text begins with a byte-order mark, which is part of its first key "
        "'\xEF\xBB\xBF<default>'; an editor's 'UTF-8 without BOM' leaves it out.\n");
    EXPECT_TRUE(same_bytes(note + refused, shown.terminal.substr(0, note.size() + refused.size())));
    const ToolRun plain = run({"grid.csv", "-o", "plain.png", "-c", rules});
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(plain.err.starts_with(refused)) << plain.err;
}

// Before the input is read: a run on a FIFO that nobody writes to yet has told it.
TEST_F(TerminalNotesTest, TheRuleTextIsToldOfBeforeTheInputIsRead) {
    SKIP_UNLESS_TERMINAL();
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0600), 0);
    RunOptions options;
    options.terminal.columns = 80;
    options.timeout_seconds = HANG_SECONDS;
    const std::string fifo = path("in.fifo");
    options.terminal.at = [&](pid_t, int terminal, std::string& shown) {
        EXPECT_TRUE(read_until(terminal, shown, "key cannot hold one.")) << shown;
        const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(write(writer, "a,b\n1,x", 7), 7);
        close(writer);
    };
    const ToolRun run = this->run({"in.fifo", "-o", "out.png", "-c", "<default>=0 x 1=1"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(same_bytes(as_shown("tessera: 1 word of the rule text has no '=' and is no rule: "
                                    "'x'; spaces, commas and semicolons separate rules, so a key "
                                    "cannot hold one.\n"),
                           without_status_line(run.terminal)));
}

TEST_F(TerminalNotesTest, AGridShapedAsItIsNotReadIsToldAfterTheSave) {
    SKIP_UNLESS_TERMINAL();
    const std::string one_wide =
        "tessera: the first line of 'grid.csv' holds no comma, so the "
        "picture is 1 pixel wide; cells are cut at commas only.\n";
    const auto last_column = [](int column) {
        return "tessera: every row of 'grid.csv' ends in a comma, so its last column (" +
               std::to_string(column) + ") holds only empty cells, drawn in the default color.\n";
    };
    const auto one_more_row = [](int row) {
        return "tessera: 'grid.csv' ends in a line end, which starts one more row (" +
               std::to_string(row) + "), drawn in the default color.\n";
    };
    // Cells of 8 bytes, in lines longer than any buffer, where a cell is cut
    // to one byte more than the longest key: the blank is in what is dropped.
    std::string blank_separated;
    for (int cell = 0; cell < 200000; ++cell) {
        blank_separated += "1000000 ";
    }
    const Told cases[] = {
        {"grid.csv", "a;b;c\n1;2;3\n2;1;1", RULES, NO_MATCH_IN_GRID + one_wide},
        {"grid.csv", "a\tb\n1\t2\n1", RULES, one_wide},
        {"grid.csv", "ncols 3\r\nnrows 1\r\n1 1 2", RULES, NO_MATCH_IN_GRID + one_wide},
        {"grid.csv", "ncols 2\n" + blank_separated + "\n" + blank_separated, RULES,
         NO_MATCH_IN_GRID + one_wide},
        {"grid.csv", "a,b,\n1,1,\n1,x,", RULES, last_column(3)},
        {"grid.csv", "a,b,\r\n1,1,\r\nx,1,\r\n", RULES, last_column(3) + one_more_row(3)},
        {"grid.csv", "a,b\n1,x\n", RULES, one_more_row(2)},
        {"grid.csv", "a,b\n", RULES, NO_MATCH_IN_GRID + one_more_row(1)},
        {"grid.csv", "1;0;1\n1;1;1\n", RULES, NO_MATCH_IN_GRID + one_wide + one_more_row(2)},
        // One wide, no cell taken by a rule, a width line of more than one byte.
        {"grid.csv", "0000111\n0101010\n1100", RULES, NO_MATCH_IN_GRID + one_wide},
        {"grid.csv", "k\r\n0101010\r\n1100", RULES, NO_MATCH_IN_GRID},
        // A grid whose empty cells mean something, a column that holds text, a
        // blank line inside, and rows without a final comma are not told of.
        {"grid.csv", "a,b,\n1,,\n1,x,", RULES, ""},
        {"grid.csv", "a,b,\n1,1,\n1,x,1", RULES, ""},
        {"grid.csv", "a,b,\n1,1,\n\n1,x,", RULES, ""},
        {"grid.csv", "a,b,c\n1,1,\n1,x,", RULES, ""},
        // Nor is a grid of the usual shape, nor one column of words.
        {"grid.csv", "a,b\n1,x\n1,1", RULES, ""},
        {"grid.csv", "key\n1\nx\n1", RULES, ""},
    };
    for (const Told& c : cases) {
        expect_told(c);
    }
}

TEST_F(TerminalNotesTest, AGridThatMatchesNoRuleIsToldOnATerminalOnly) {
    SKIP_UNLESS_TERMINAL();
    expect_told({"grid.csv", "a,b\n1 ,x\n\"1\",1x", RULES, NO_MATCH_IN_GRID});
    // A grid where one cell matches is not told of.
    expect_told({"grid.csv", "a,b\nx,1", RULES, ""});
}

// A grid whose width line is not its width (a Tiled map's XML declaration,
// say) is told on a terminal; a trailing comma is no cell of text.
TEST_F(TerminalNotesTest, RowsWiderThanTheWidthLineAreToldOnATerminalOnly) {
    SKIP_UNLESS_TERMINAL();
    std::string tmx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map tiles=\"csv\">\n";
    for (int row = 0; row < 283; ++row) {
        tmx += "1,0,0,1,\n";
    }
    tmx += "</map>";
    const std::string long_line = "1" + std::string(std::size_t{1} << 20, ',') + "z";
    const Told cases[] = {
        {"map.tmx", tmx, RULES,
         "tessera: 283 rows of 'map.tmx' have more cells than its width line (1); the cells past "
         "1 are not drawn.\n"
         "tessera: the first line of 'map.tmx' holds no comma, so the picture is 1 pixel wide; "
         "cells are cut at commas only.\n"},
        {"one.csv", "a,b\n1,x,y\n1,x\n1,x,,\r\n", RULES,
         "tessera: 1 row of 'one.csv' has more cells than its width line (2); the cells past 2 are "
         "not drawn.\n"
         "tessera: 'one.csv' ends in a line end, which starts one more row (4), drawn in the "
         "default color.\n"},
        {"long.csv", "a,b\n" + long_line + "\n" + long_line + "\r\n1", RULES,
         "tessera: 2 rows of 'long.csv' have more cells than its width line (2); the cells past 2 "
         "are not drawn.\n"},
        {"commas.csv", "a,b\n1,x,\n1,x,,\r\n1" + std::string(std::size_t{1} << 20, ','), RULES, ""},
    };
    for (const Told& c : cases) {
        expect_told(c);
    }
}

}  // namespace
