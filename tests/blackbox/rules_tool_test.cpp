// tessera-rules as a user runs it: the rule text and the counts of a grid,
// read as tessera reads it, and the picture tessera draws from that text.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/tool.h"

namespace {

// A rule text as tessera reads the ones tessera-rules writes: key=RRGGBB;...
std::map<std::string, std::uint32_t> rules_of(std::string text) {
    std::map<std::string, std::uint32_t> rules;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string rule = text.substr(at, end - at);
        const std::size_t equals = rule.find('=');
        rules[rule.substr(0, equals)] =
            static_cast<std::uint32_t>(std::stoul(rule.substr(equals + 1), nullptr, 16));
        at = end + 1;
    }
    return rules;
}

// A grid of `rows` x `columns` cells, `key(row, column)` each, with its width
// line; `cells` gets its rows.
template <class Key>
std::string grid_of(int rows, int columns, const Key& key,
                    std::vector<std::vector<std::string>>& cells) {
    std::string grid(static_cast<std::size_t>(columns - 1), ',');
    for (int row = 0; row < rows; ++row) {
        cells.emplace_back();
        grid += '\n';
        for (int column = 0; column < columns; ++column) {
            cells.back().push_back(key(row, column));
            grid += column > 0 ? "," : "";
            grid += cells.back().back();
        }
    }
    return grid;
}

class RulesToolTest : public Blackbox {
  protected:
    // Through bash, so that tessera-rules' text reaches tessera as users pass it.
    [[nodiscard]] ToolRun rules(const std::string& words) const {
        return shell("tessera-rules " + words);
    }

    // Every pixel of `picture` in the color the text gives its cell's key,
    // the default's where it has none; `cells` are the grid's rows after
    // the width line.
    void expect_drawn_by(const std::string& picture, const std::string& text,
                         const std::vector<std::vector<std::string>>& cells) const {
        const std::map<std::string, std::uint32_t> colors = rules_of(text);
        const std::optional<DecodedPicture> decoded = load_picture(picture);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->rows.size(), cells.size());
        for (std::size_t y = 0; y < cells.size(); ++y) {
            for (std::size_t x = 0; x < decoded->rows[y].size(); ++x) {
                const std::string key = x < cells[y].size() ? cells[y][x] : "";
                const auto rule = colors.find(key);
                const std::uint32_t expected =
                    rule != colors.end() && !key.empty() ? rule->second : colors.at("<default>");
                ASSERT_EQ(decoded->rows[y][x], expected) << "row " << y << ", column " << x;
            }
        }
    }
};

// The width line (not drawn), a cell past the width (not drawn), a short
// row and the final line end's row (default pixels), ties in byte order.
constexpr const char* GRID = "w,w,w,w\nb,a,a,c\nc,a,b,b,x\nd,,a\n";

TEST_F(RulesToolTest, TheKeysOfTheDrawnCellsMostFirstAndTheirCounts) {
    write_file("grid.csv", GRID);
    const ToolRun run = rules("grid.csv");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "<default>=808080;a=F3C300;b=875692;c=F38400;d=A1CAF1\n");
    EXPECT_EQ(run.err, "");
    const ToolRun counts = rules("--counts grid.csv");
    EXPECT_EQ(counts.status, 0);
    // 16 pixels: 10 cells named, 1 empty, 1 missing, 4 of the last row.
    EXPECT_EQ(counts.out,
              "6 <default> 8421504\n4 a 15975168\n3 b 8869522\n2 c 15959040\n"
              "1 d 10603249\n");
    EXPECT_EQ(counts.err, "");
}

// The frames of a simulation take one palette: their keys counted together,
// the counts summed, the order theirs; a key of one frame only has a color.
TEST_F(RulesToolTest, SeveralGridsAreCountedTogetherIntoOneText) {
    write_file("grid.csv", GRID);
    write_file("later.csv", "d,d,d\nd,d,e\nd,d,d\n");
    std::map<std::string, long> summed;
    for (const char* grid : {"grid.csv", "later.csv"}) {
        std::istringstream lines(rules(std::string("--counts ") + grid).out);
        long cells = 0;
        std::string key;
        std::string color;
        while (lines >> cells >> key >> color) {
            summed[key] += cells;
        }
    }
    const ToolRun counts = rules("--counts grid.csv later.csv");
    EXPECT_EQ(counts.status, 0) << counts.err;
    std::istringstream lines(counts.out);
    long cells = 0;
    std::string key;
    std::string color;
    std::vector<std::string> order;
    std::map<std::string, long> together;
    while (lines >> cells >> key >> color) {
        together[key] = cells;
        order.push_back(key);
    }
    EXPECT_EQ(together, summed);
    // d, last in the first grid, holds most cells of the two.
    EXPECT_EQ(order, (std::vector<std::string>{"<default>", "d", "a", "b", "c", "e"}));
    const ToolRun text = rules("grid.csv later.csv");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_TRUE(text.out.starts_with("<default>=808080;d=F3C300;a=875692;")) << text.out;

    // A grid that cannot be read is named, and nothing is printed.
    const ToolRun missing = rules("grid.csv 'no such.csv' later.csv");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "tessera-rules: Cannot read 'no such.csv': No such file or directory.\n");
}

TEST_F(RulesToolTest, APipeAndCrLfLinesGiveWhatTheFileGives) {
    write_file("grid.csv", GRID);
    std::string crlf;
    for (const char c : std::string(GRID)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    write_file("crlf.csv", crlf);
    const std::string expected = rules("grid.csv").out;
    EXPECT_EQ(shell("cat grid.csv | tessera-rules /dev/stdin").out, expected);
    EXPECT_EQ(rules("crlf.csv").out, expected);
    EXPECT_EQ(shell("cat crlf.csv | tessera-rules --counts /dev/stdin").out,
              rules("--counts grid.csv").out);

    // Lines longer than either reader's buffer, which it takes in pieces, and
    // a long cell past the width.
    std::string long_lines(299999, ',');
    for (int row = 0; row < 2; ++row) {
        long_lines += '\n';
        for (int column = 0; column < 300000; ++column) {
            long_lines += column > 0 ? "," : "";
            long_lines += column % 2 == 0 ? "ab" : "c";
        }
        long_lines += ',';
        long_lines.append(500000, 'x');
    }
    write_file("long.csv", long_lines);
    const std::string counts = "0 <default> 8421504\n300000 ab 15975168\n300000 c 8869522\n";
    EXPECT_EQ(rules("--counts long.csv").out, counts);
    EXPECT_EQ(shell("tessera-rules --counts /dev/stdin < long.csv").out, counts);
}

TEST_F(RulesToolTest, TheTextDrawsEveryKeyInAColorOfItsOwn) {
    // Words, one-byte keys and a long line, which the reader takes in pieces.
    std::vector<std::vector<std::string>> cells;
    const std::vector<std::string> words = {"forest", "1", "water", "Gs^Fp", "caf\xC3\xA9", "7"};
    const std::string grid = grid_of(
        30, 3000,
        [&](int row, int column) { return words[(row * 7 + column * column) % words.size()]; },
        cells);
    write_file("grid.csv", grid);
    const ToolRun drawn =
        shell("tessera grid.csv -o map.png -c \"$(tessera-rules grid.csv)\" >/dev/null");
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const std::string text = rules("grid.csv").out;
    expect_drawn_by("map.png", text, cells);
    std::set<std::uint32_t> colors;
    for (const auto& [key, color] : rules_of(text)) {
        colors.insert(color);
    }
    EXPECT_EQ(colors.size(), words.size() + 1);
}

// Ordered classes, heights and words, in their order along the ramp: the
// text in that order, the default apart, a given color kept; tessera takes
// the text as it is.
TEST_F(RulesToolTest, OrderedKeysInTheirOrderAlongTheRampAndTheTextDraws) {
    std::vector<std::vector<std::string>> cells;
    const std::vector<std::string> keys = {"9", "10", "-2", "1.5", "1e2", "high", "b", ""};
    write_file("grid.csv",
               grid_of(
                   20, 30,
                   [&](int row, int column) {
                       return keys[static_cast<std::size_t>(row * 3 + column) % keys.size()];
                   },
                   cells));
    const ToolRun run = rules("--ordered grid.csv");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "<default>=808080;-2=440154;1.5=443A83;9=31688E;10=21918C;1e2=35B779;b=90D743;"
              "high=FDE725\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(rules("--ordered -c 'b=FF0000;<default>=000000' grid.csv").out,
              "<default>=000000;-2=440154;1.5=443A83;9=31688E;10=21918C;1e2=35B779;b=FF0000;"
              "high=FDE725\n");
    const ToolRun drawn =
        shell("tessera grid.csv -o map.png -c \"$(tessera-rules --ordered grid.csv)\" >/dev/null");
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    expect_drawn_by("map.png", run.out, cells);
}

// Classes as tessera-grid names them ramp in the order named, not by their
// bytes (high < low < mid), and the keys of no data take a grey off the ramp,
// not its lightest color.
TEST_F(RulesToolTest, ClassesRampInTheOrderNamedAndNoDataIsGreyOffTheRamp) {
    write_file("classes.csv", "w,w,w\nlow,high,nodata\nmid,low,255\nunnamed,mid,high\n");
    EXPECT_EQ(rules("--ordered=low,mid,high classes.csv").out,
              "<default>=808080;low=440154;mid=3B528B;high=21918C;255=5CC863;unnamed=FDE725;"
              "nodata=BDBDBD\n");
    const ToolRun run = rules("--ordered=low,mid,high --nodata=255 classes.csv");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "<default>=808080;low=440154;mid=31688E;high=35B779;unnamed=FDE725;255=BDBDBD;"
              "nodata=BDBDBD\n");
    // Keys named that no cell holds take no rule; a color given stays.
    EXPECT_EQ(rules("--ordered=none,high,low -c nodata=000000 classes.csv").out,
              "<default>=808080;high=440154;low=3B528B;255=21918C;mid=5CC863;unnamed=FDE725;"
              "nodata=000000\n");
    const ToolRun alone = rules("--nodata=255 classes.csv");
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err,
              "tessera-rules: --nodata goes with --ordered\n"
              "Try 'tessera-rules --help' for more information.\n");
}

TEST_F(RulesToolTest, KeysNoRuleCanNameTakeTheDefaultAndAreNamedOnStandardError) {
    write_file("grid.csv",
               "w,w,w,w\n1, ,a b,x;y\nk=v,\xEF\xBB\xBF"
               "1,<default>,1\n"
               " , , ,\t\n");
    const ToolRun run = rules("grid.csv");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "<default>=808080;1=F3C300\n");
    EXPECT_EQ(run.err,
              "tessera-rules: 7 keys cannot be named in a rule text and take the default: "
              "' ' (4 cells), '\\t' (1 cell), '<default>' (1 cell), 'a b' (1 cell), "
              "'k=v' (1 cell) and 2 more.\n");
    EXPECT_EQ(rules("--counts grid.csv").out, "14 <default> 8421504\n2 1 15975168\n");

    // A key that cannot reach tessera in an argument: with a NUL byte, which
    // the shell's $(...) drops, and one whose rule is longer than one.
    const std::string longest(131064, 'k');
    write_file("reach.csv", std::string("w,w,w\na\0b,", 10) + longest + "," + longest + "k");
    const ToolRun reach = rules("reach.csv");
    EXPECT_EQ(reach.status, 0);
    EXPECT_EQ(reach.out.find('\0'), std::string::npos);
    EXPECT_TRUE(reach.out.starts_with("<default>=808080;" + longest + "=")) << reach.out.size();
    EXPECT_EQ(reach.out.size(), std::string("<default>=808080;").size() + longest.size() + 8);
    EXPECT_NE(reach.err.find("tessera-rules: 2 keys cannot be named in a rule text and take the "
                             "default: 'a\\x00b' (1 cell), 'kkkk"),
              std::string::npos)
        << reach.err;
}

// A rule text that begins with a byte-order mark is told as tessera tells it.
TEST_F(RulesToolTest, AByteOrderMarkIsToldAsTesseraTellsIt) {
    write_file("grid.csv", GRID);
    write_file("rules.txt", "\xEF\xBB\xBF<default>=000000;a=FF0000");
    const ToolRun run = rules("-c \"$(cat rules.txt)\" grid.csv");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.err,
        "tessera-rules: The rule text begins with a byte-order mark, which is part of its "
        "first key '\xEF\xBB\xBF<default>'; an editor's 'UTF-8 without BOM' leaves it out.\n");
}

TEST_F(RulesToolTest, TheColorsOfTheGivenRulesAreKeptAndTheRestAdded) {
    write_file("grid.csv", GRID);
    const ToolRun run = rules("-c '<default>=000000;b=FF0000;gone=00ff00;-1' grid.csv");
    EXPECT_EQ(run.status, 0);
    const std::map<std::string, std::uint32_t> colors = rules_of(run.out);
    EXPECT_EQ(run.out.substr(0, run.out.find(";c=")), "<default>=000000;a=F3C300;b=FF0000");
    EXPECT_TRUE(run.out.ends_with(";gone=00FF00\n")) << run.out;
    EXPECT_EQ(colors.size(), 6U);
    // No key gets a color a given rule has.
    for (const char* key : {"a", "c", "d"}) {
        for (const std::uint32_t given : {0x000000U, 0xFF0000U, 0x00FF00U}) {
            EXPECT_NE(colors.at(key), given) << key;
        }
    }
    EXPECT_EQ(rules("--colors=b=FF0000 --counts grid.csv").out,
              "6 <default> 8421504\n4 a 15975168\n3 b 16711680\n2 c 8869522\n1 d 15959040\n");
    // A color as tessera refuses it.
    const ToolRun refused = rules("-c '1=ZZ' grid.csv");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "tessera-rules: Invalid color in rule \"1=ZZ\": a color is "
              "hexadecimal digits, such as FF0000 for red.\n");
}

TEST_F(RulesToolTest, AGridOfTenThousandKeysGetsOneTextThatTesseraTakes) {
    std::vector<std::vector<std::string>> cells;
    const std::string grid = grid_of(
        100, 100,
        [](int row, int column) {
            std::string key = "k";
            return key += std::to_string(row * 100 + column);
        },
        cells);
    write_file("grid.csv", grid);
    const ToolRun text = rules("grid.csv");
    ASSERT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out.find('\n'), text.out.size() - 1);
    const std::map<std::string, std::uint32_t> colors = rules_of(text.out);
    ASSERT_EQ(colors.size(), 10001U);
    std::set<std::uint32_t> distinct;
    for (const auto& [key, color] : colors) {
        distinct.insert(color);
    }
    EXPECT_EQ(distinct.size(), colors.size());
    const ToolRun drawn =
        shell("tessera grid.csv -o map.bmp -c \"$(tessera-rules grid.csv)\" >/dev/null");
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    expect_drawn_by("map.bmp", text.out, cells);
}

TEST_F(RulesToolTest, HelpRefusalsAndWhatCannotBeReadOrWritten) {
    const ToolRun help = rules("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: tessera-rules [options] <grid>...\n")) << help.out;
    EXPECT_EQ(help.err, "");
    write_file("grid.csv", GRID);
    const struct {
        std::string words;
        std::string err;
    } refused[] = {
        {"", "tessera-rules: Name the grid whose keys to color\n"},
        {"-x grid.csv", "tessera-rules: invalid option -- 'x'\n"},
        {"grid.csv -c", "tessera-rules: option requires an argument -- 'c'\n"},
    };
    for (const auto& [words, err] : refused) {
        const ToolRun run = rules(words);
        EXPECT_EQ(run.status, 1) << words;
        EXPECT_EQ(run.out, "") << words;
        EXPECT_EQ(run.err, err + "Try 'tessera-rules --help' for more information.\n") << words;
    }
    const ToolRun missing = rules("'no such.csv'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "tessera-rules: Cannot read 'no such.csv': No such file or directory.\n");
    const ToolRun directory = rules(".");
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "tessera-rules: Cannot read '.': Is a directory.\n");
    for (const char* words : {"grid.csv", "--counts grid.csv", "--help"}) {
        const ToolRun full = rules(std::string(words) + " >/dev/full");
        EXPECT_EQ(full.status, 1) << words;
        EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
    }
}

}  // namespace
