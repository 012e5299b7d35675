/*
 * Pins down how rule text becomes a color table and how a cell then finds its color. Text runs
 * through parse(), which hands back the parser's verdict, echo, captured output and table
 * together. The splitter, the hex reader and the slip finder are checked on their own with small
 * sets of cases. color_for_cell over the rule table is checked against colors written by hand, and
 * then serves as the measure for CellColorLookup, which must give the same answers. The test with
 * a hundred thousand rules runs the whole path, from text through table to lookup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rules/cell_color_lookup.h"
#include "rules/color_rules.h"
#include "rules/delimiter_classifier.h"
#include "rules/rule_text_slips.h"

namespace {

// Runs the rule parser with its echo to a string, and the process's own
// standard output and error captured: the parser writes nowhere else.
struct ParsedRules {
    Expected<void> accepted;
    std::string echo;
    std::string errors;  // what reached standard output or error
    ColorRuleTable table;
};

// Both captures start before the call and must be ended after it: googletest allows one capture of
// a stream at a time, so a capture left open would abort the next call of parse().
ParsedRules parse(const std::string& rule_text) {
    std::ostringstream echo;
    ParsedRules result;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result.accepted = parse_color_rules(rule_text, result.table, echo);
    result.errors = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    result.echo = echo.str();
    return result;
}

using Entries = std::vector<std::pair<std::string, ColorValue>>;

TEST(ParseColorRules, EchoesAndStoresEveryRule) {
    struct Case {
        const char* name;
        std::string rule_text;
        std::string echo;
        Entries table;
    };
    // Echo lines are the key, a space and the value in decimal; the default has an empty key, so
    // its line begins with the space. 00FF00 is 255 * 256 = 65280. A minus sign wraps within 32
    // bits: -FF0000 is 4294967296 - 16711680 = 4278255616. Reading stops at the first byte that is
    // no hex digit, so 12g4 gives 0x12 = 18, and in a=b=c the value b=c gives 11.
    const Case cases[] = {
        {"the usage example",
         "<default>=00FF00;1=FF0000;2=000000",
         " 65280\n1 16711680\n2 0\n",
         {{"", 65280}, {"1", 16711680}, {"2", 0}}},
        {"runs of mixed separators",
         ",,1=FF0000;; ;2=0000FF,",
         "1 16711680\n2 255\n",
         {{"1", 16711680}, {"2", 255}}},
        {"white space separates",
         "1=FF0000\t2=0000FF\n3=1\v4=2\f5=3\r6=4",
         "1 16711680\n2 255\n3 1\n4 2\n5 3\n6 4\n",
         {{"1", 16711680}, {"2", 255}, {"3", 1}, {"4", 2}, {"5", 3}, {"6", 4}}},
        {"empty text", "", "", {}},
        {"separators only", " ,;\t\n", "", {}},
        {"tokens without an equals sign", "abc <default> 1=FF", "1 255\n", {{"1", 255}}},
        {"a key-less rule is the default", "=00FF00", " 65280\n", {{"", 65280}}},
        {"the default key is case-sensitive",
         "<DEFAULT>=00FF00",
         "<DEFAULT> 65280\n",
         {{"<DEFAULT>", 65280}}},
        {"only the first equals sign splits", "a=b=c", "a 11\n", {{"a", 11}}},
        {"a repeated key echoes twice, the last wins",
         "1=FF0000;1=0000FF",
         "1 16711680\n1 255\n",
         {{"1", 255}}},
        {"a second default replaces the first",
         "<default>=FF;=FF00",
         " 255\n 65280\n",
         {{"", 65280}}},
        {"digits in either case",
         "a=FF0000 b=ff0000 c=Ff0000",
         "a 16711680\nb 16711680\nc 16711680\n",
         {{"a", 16711680}, {"b", 16711680}, {"c", 16711680}}},
        {"0x prefixes", "a=0xFF00 b=0XfF00", "a 65280\nb 65280\n", {{"a", 65280}, {"b", 65280}}},
        {"no shorthand", "a=F00 b=FF", "a 3840\nb 255\n", {{"a", 3840}, {"b", 255}}},
        {"seven and eight digits",
         "a=1FF0000 b=FFFFFFFF",
         "a 33488896\nb 4294967295\n",
         {{"a", 33488896}, {"b", 4294967295}}},
        {"trailing bytes are ignored",
         "a=FF0000zz b=12g4",
         "a 16711680\nb 18\n",
         {{"a", 16711680}, {"b", 18}}},
        {"leading zeros do not count", "a=000000FF0000", "a 16711680\n", {{"a", 16711680}}},
        {"signs",
         "a=+FF b=-1 c=-FF0000",
         "a 255\nb 4294967295\nc 4278255616\n",
         {{"a", 255}, {"b", 4294967295}, {"c", 4278255616}}},
        {"bytes 0x80-0xFF are key bytes",
         "\xc3\xa9t\xc3\xa9=FF \xff=1",
         "\xc3\xa9t\xc3\xa9 255\n\xff 1\n",
         {{"\xc3\xa9t\xc3\xa9", 255}, {"\xff", 1}}},
        {"other punctuation belongs to keys",
         "a.b=1 <x>=2 \"q\"=3",
         "a.b 1\n<x> 2\n\"q\" 3\n",
         {{"\"q\"", 3}, {"<x>", 2}, {"a.b", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedRules parsed = parse(c.rule_text);
        EXPECT_TRUE(parsed.accepted);
        EXPECT_EQ(parsed.echo, c.echo);
        EXPECT_EQ(parsed.errors, "");
        EXPECT_EQ(Entries(parsed.table.begin(), parsed.table.end()), c.table);
    }
}

TEST(ParseColorRules, RefusesAValueThatIsNoNumber) {
    // These values lack a digit where one is needed, or need more than 32 bits. 0x has nothing
    // after its prefix and 0x-1 has a sign where the first digit belongs; 123456789 in hex is
    // above FFFFFFFF, and the magnitude of -100000000 is 2^32, one past the largest.
    const char* const values[] = {"",  "zz", "#FF0000", "=FF",       "0x",
                                  "-", "+",  "0x-1",    "123456789", "-100000000"};
    for (const char* value : values) {
        const std::string token = std::string("1=") + value;
        SCOPED_TRACE(token);
        // The rule before the bad one stays echoed and stored; the one after is never reached.
        const ParsedRules parsed = parse("<default>=FF;" + token + ";2=FF");
        ASSERT_FALSE(parsed.accepted);
        EXPECT_EQ(parsed.accepted.error().kind, Failure::Kind::rule);
        EXPECT_EQ(parsed.accepted.error().subject, token);
        EXPECT_EQ(parsed.echo, " 255\n");
        // The extra parentheses keep the macro from taking the comma inside the braces as one
        // between its arguments.
        EXPECT_EQ(Entries(parsed.table.begin(), parsed.table.end()), (Entries{{"", 255}}));
        EXPECT_EQ(parsed.errors, "");  // told by main, not here
    }
}

// The size of the number counts, not how many digits it has: twenty digits that come to 1 pass,
// while 100000000, which is 2^32, is one past the range. 0xg has a prefix and no digit, and is
// refused rather than read as the 0 before the x.
TEST(ParseHexColor, AcceptsExactlyWhatTheExtractionReads) {
    EXPECT_EQ(parse_hex_color("0"), ColorValue{0});
    EXPECT_EQ(parse_hex_color("-0"), ColorValue{0});
    EXPECT_EQ(parse_hex_color("0x0"), ColorValue{0});
    EXPECT_EQ(parse_hex_color("00000000000000000001"), ColorValue{1});
    EXPECT_EQ(parse_hex_color("FFFFFFFF"), ColorValue{0xFFFFFFFF});
    EXPECT_EQ(parse_hex_color("100000000"), std::nullopt);
    EXPECT_EQ(parse_hex_color("0xg"), std::nullopt);
}

TEST(SplitOnDelimiters, CutsAtTheGivenSetOnly) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    // Empty tokens are dropped, so ,,a,, gives a alone. Bytes from 0x80 up are negative where char
    // is signed; the cases with \x80, \xff and \xa0 would show up a separator table indexed by
    // such a value without a cast to unsigned.
    const Case cases[] = {
        {"a,b;c d", ", ;", {"a", "b", "c", "d"}},
        {",,a,,", ",", {"a"}},
        // Without the space among the delimiters a space is a token byte,
        // while the other white space still separates.
        {"a b,c\td", ",", {"a b", "c", "d"}},
        {"a|b", "|", {"a", "b"}},
        {"\x80|\xff", "|", {"\x80", "\xff"}},
        {"x\xa0y", "\xa0", {"x", "y"}},
        {"", ",", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_on_delimiters(c.text, c.delimiters), c.tokens);
    }
}

// The separators are the cutting stream's own: the global locale, and a stream
// made after, know nothing of them.
TEST(SplitOnDelimiters, LeavesOtherStreamsAlone) {
    const std::locale before;
    EXPECT_EQ(split_on_delimiters("a,b", ","), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(std::locale() == before);
    std::istringstream plain("a,b c");
    std::string word;
    plain >> word;
    EXPECT_EQ(word, "a,b");
}

TEST(ColorForCell, MatchesKeysExactly) {
    const ColorRuleTable table = {
        {"", 0x00FF00}, {"1", 0xFF0000}, {"2", 0x000000}, {"\xc3\xa9", 0x0000FF}, {"a", 0x111111}};
    struct Case {
        const char* name;
        std::string cell;
        ColorValue color;
    };
    // The length 2 in the NUL case is needed: without it the string would end at the NUL, become
    // the plain key 1 and get 0xFF0000.
    const Case cases[] = {
        {"a key", "1", 0xFF0000},
        {"another key", "2", 0x000000},
        {"a leading zero", "01", 0x00FF00},
        {"a number written otherwise", "1.0", 0x00FF00},
        {"a leading blank", " 1", 0x00FF00},
        {"a trailing blank", "1 ", 0x00FF00},
        {"the empty cell", "", 0x00FF00},
        {"the default's name", "<default>", 0x00FF00},
        {"another letter case", "A", 0x00FF00},
        {"the same high bytes", "\xc3\xa9", 0x0000FF},
        {"other high bytes", "\xc3\xa8", 0x00FF00},
        {"a NUL byte inside", std::string("1\0", 2), 0x00FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(color_for_cell(table, c.cell), c.color);
    }
}

}  // namespace

namespace {

TEST(CellColorLookup, AnswersAsTheRuleTableDoes) {
    // Key lengths run from 0 to 24 bytes, with keys that begin other keys (ab, abc, abcd;
    // cropland, cropland9), a byte above 0x7F and a NUL inside, so that length and bytes must both
    // be compared in full.
    ColorRuleTable table = {{"", 0xAB},
                            {"1", 1},
                            {"\xff", 2},
                            {"ab", 3},
                            {"abc", 4},
                            {"abcd", 5},
                            {"forest", 6},
                            {"cropland", 7},
                            {"cropland9", 8},
                            {"a long key of many bytes", 9},
                            {std::string("n\0l", 3), 10}};
    std::vector<std::string> cells;
    // Each key yields near misses: a byte added at either end, a byte taken from either end, and
    // the last byte with bit 0x20 flipped. From abc come abcx, xabc, ab, bc and abC; ab is a key
    // itself and must answer 3, while abcx must fall to the default.
    for (const auto& [key, value] : table) {
        cells.push_back(key);
        cells.push_back(key + "x");
        cells.push_back("x" + key);
        // The empty key has no byte to take or flip: substr(1) would throw and back() would be
        // undefined.
        if (!key.empty()) {
            cells.push_back(key.substr(0, key.size() - 1));
            cells.push_back(key.substr(1));
            std::string flipped = key;
            flipped.back() ^= 0x20;
            cells.push_back(flipped);
        }
    }
    cells.insert(cells.end(), {"<default>", "2", "\xfe", "a long key of many bytez",
                               std::string("n\0m", 3), std::string(1, '\0')});
    // Tables small enough to place without collisions, and one that is not.
    for (int extra = 0; extra < 400; extra += 399) {
        // extra is 0 and then 399, so the first pass tests the 11 rules above and the second grows
        // the same table to 410.
        for (int i = 0; i < extra; ++i) {
            table.emplace("key" + std::to_string(i), 1000 + i);
            cells.push_back("key" + std::to_string(i));
        }
        const CellColorLookup lookup(table);
        for (const std::string& cell : cells) {
            SCOPED_TRACE(testing::PrintToString(cell));
            EXPECT_EQ(lookup.color_for_cell(cell), color_for_cell(table, cell));
        }
    }
}

}  // namespace

namespace {

// Generated keys that differ only in their middle bytes (padded zone codes,
// say) once fell into one chain and made every lookup walk it.
TEST(CellColorLookup, KeysThatDifferOnlyInTheMiddleStayQuick) {
    ColorRuleTable table = {{"", 7}};
    for (int i = 0; i < 4000; ++i) {
        char key[32];
        (void)std::snprintf(key, sizeof key, "ZONE-AAA%04dBBB-2026", i);
        table.emplace(key, 100 + i);
    }
    const CellColorLookup lookup(table);
    EXPECT_LE(lookup.longest_run(), CellColorLookup::MAX_RUN);
    EXPECT_EQ(lookup.color_for_cell("ZONE-AAA0000BBB-2026"), 100U);
    EXPECT_EQ(lookup.color_for_cell("ZONE-AAA3999BBB-2026"), 4099U);
    // Number 4000 is the first one without a rule, and the cell after it has a whole key as its
    // beginning; both must get the default.
    EXPECT_EQ(lookup.color_for_cell("ZONE-AAA4000BBB-2026"), 7U);
    EXPECT_EQ(lookup.color_for_cell("ZONE-AAA0000BBB-2026 and more"), 7U);
}

// More rules than one command-line argument can carry (Linux caps it at 128 KiB).
TEST(ParseColorRules, TakesAHundredThousandRules) {
    std::string rule_text = "<default>=7";
    // The decimal text of i is read back as hex, so the color of key99999 is 0x99999, which is
    // 629145, not 99999.
    for (int i = 0; i < 100000; ++i) {
        rule_text.append(";key").append(std::to_string(i)).append("=").append(std::to_string(i));
    }
    const ParsedRules parsed = parse(rule_text);
    ASSERT_TRUE(parsed.accepted);
    EXPECT_EQ(std::count(parsed.echo.begin(), parsed.echo.end(), '\n'), 100001);
    ASSERT_EQ(parsed.table.size(), 100001U);
    const CellColorLookup lookup(parsed.table);
    EXPECT_EQ(lookup.color_for_cell("key0"), 0x0U);
    EXPECT_EQ(lookup.color_for_cell("key99999"), 0x99999U);
    EXPECT_EQ(lookup.color_for_cell("key100000"), 7U);
    EXPECT_LE(lookup.longest_run(), CellColorLookup::MAX_RUN);
}

}  // namespace

namespace {

TEST(FindRuleTextSlips, FindsWordsCarriageReturnsAndKeysSetAgain) {
    using Reset = std::vector<std::pair<std::string, std::size_t>>;
    struct Case {
        const char* name;
        std::string rule_text;
        std::vector<std::string> words;
        bool carriage_return;
        Reset reset;
    };
    // A carriage return separates tokens like other white space. The CR LF text thus splits into
    // <default>=0, 44, =6c9a00, 45 and =00FF00: two words without an equals sign, and three
    // settings of the default, which gives the count 3. Colors are compared as numbers, so FF0000,
    // 0xFF0000 and ff0000zz agree and report nothing.
    const Case cases[] = {
        {"a key with a space", "<default>=0;high mountains=FF0000", {"high"}, false, {}},
        {"rules from CR LF lines",
         "<default>=0\r\n44\r=6c9a00\r\n45\r=00FF00\r\n",
         {"44", "45"},
         true,
         {{"", 3}}},
        {"<default> and the empty key are one key", "<default>=1,=2", {}, false, {{"", 2}}},
        {"the same color again is no slip", "1=FF0000;1=0xFF0000;1=ff0000zz", {}, false, {}},
        {"in the order of each key's first rule",
         "b=1 a=1 b=2 a=2 a=3 c=1",
         {},
         false,
         {{"b", 2}, {"a", 3}}},
        {"a refused color is not counted", "1=1 1=zz", {}, false, {}},
        {"none", "<default>=0;1=1,2=2", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RuleTextSlips slips = find_rule_text_slips(c.rule_text);
        EXPECT_EQ(slips.words_without_equals, c.words);
        EXPECT_EQ(slips.carriage_return, c.carriage_return);
        Reset reset;
        for (const RuleTextSlips::ResetKey& key : slips.reset_keys) {
            reset.emplace_back(key.key, key.times);
        }
        EXPECT_EQ(reset, c.reset);
    }
}

}  // namespace
