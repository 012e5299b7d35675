#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tool.h"

namespace {

// Lines come back without their line ends, and a final line end adds no empty line, so an index
// plus one is the line number an editor shows.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

class ReadmeTest : public Blackbox {};

TEST_F(ReadmeTest, EveryShellBlockIsRunByATestOrSaysWhyNot) {
    std::size_t blocks = 0;
    for (const std::filesystem::path& document : documents()) {
        const std::vector<std::string> lines = lines_of(read_whole_file(document));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] != "```sh") {
                continue;
            }
            ++blocks;
            const std::string marker = i > 0 ? lines[i - 1] : "";
            EXPECT_TRUE(marker.starts_with("<!-- ") &&
                        (marker.find("a test runs") != std::string::npos ||
                         marker.find("not run by the README test: ") != std::string::npos))
                << document.filename() << " line " << i + 1 << ": a shell block without a marker";
        }
    }
    EXPECT_GE(blocks, 7U);
}

TEST_F(ReadmeTest, EveryConsoleBlockPrintsWhatItShows) {
    // The examples as they are in the repository, and a data.csv for the first block.
    std::filesystem::copy(TESSERA_EXAMPLES, path("examples"));
    write_file("data.csv", "a,b\n1,2\n3");
    std::vector<std::string> lines;
    for (const std::filesystem::path& document : documents()) {
        for (std::string& line : lines_of(read_whole_file(document))) {
            lines.push_back(std::move(line));
        }
    }
    std::size_t commands = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "```console") {
            continue;
        }
        // The first line is the command; all that follows is its output (a
        // rule's key may itself begin with "$ ").
        ASSERT_TRUE(i + 1 < lines.size() && lines[i + 1].starts_with("$ "))
            << "line " << i + 2
            << " of the README and the guide: a console block begins with "
               "its command";
        const std::string command = lines[++i].substr(2);
        std::string expected;
        for (++i; i < lines.size() && lines[i] != "```"; ++i) {
            expected += lines[i] + "\n";
        }
        SCOPED_TRACE(command);
        RunOptions options;
        options.executable = "/bin/bash";
        options.program_name = "bash";
        const ToolRun run = this->run({"-c", command}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(same_bytes(expected, run.out));
        ++commands;
    }
    EXPECT_GE(commands, 4U);
}

// The manual as man shows it: no doubled full stop ("color..") or word ("rules
// rules"), the slips a quoted message at the end of a sentence makes.
TEST_F(ReadmeTest, TheManualsReadWithoutDoubledStopsOrWords) {
    for (const auto& [name, section] :
         {std::pair{"tessera.1", "DIAGNOSTICS"}, std::pair{"tessera-view.1", "EXIT STATUS"},
          std::pair{"tessera-rules.1", "EXIT STATUS"}}) {
        SCOPED_TRACE(name);
        const std::string manual =
            (std::filesystem::path(TESSERA_README).parent_path() / "docs" / name).string();
        RunOptions options;
        options.executable = "/bin/bash";
        options.program_name = "bash";
        options.environment = {{"MANWIDTH", "100"}};
        const ToolRun run = this->run({"-c", "man -l \"$0\" 2>&1", manual}, options);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(section), std::string::npos) << run.out;
        const std::vector<std::string> lines = lines_of(run.out);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // An ellipsis, as a synopsis writes "picture...", is no doubled stop.
            std::string line = lines[i];
            for (std::size_t at; (at = line.find("...")) != std::string::npos;) {
                line.erase(at, 3);
            }
            EXPECT_EQ(line.find(".."), std::string::npos) << "line " << i + 1 << ": " << lines[i];
            std::istringstream words(lines[i]);
            std::string previous;
            for (std::string word; words >> word; previous = word) {
                EXPECT_FALSE(word == previous && std::isalpha(static_cast<unsigned char>(word[0])))
                    << "line " << i + 1 << ": " << lines[i];
            }
        }
    }
}

}  // namespace

namespace {

// GitHub's anchor of a heading: lower case, blanks as hyphens, no marks.
std::string anchor_of(const std::string& heading) {
    std::string anchor;
    for (const char c : heading.substr(heading.find(' ') + 1)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-') {
            anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

// Each link of the README into the guide names one of its headings.
TEST_F(ReadmeTest, TheReadmesLinksIntoTheGuideReachItsHeadings) {
    const std::vector<std::filesystem::path> both = documents();
    std::set<std::string> anchors;
    for (const std::string& line : lines_of(read_whole_file(both[1]))) {
        if (line.starts_with("#")) {
            anchors.insert(anchor_of(line));
        }
    }
    const std::string readme = read_whole_file(both[0]);
    const std::string link = "](docs/guide.md#";
    std::size_t links = 0;
    for (std::size_t at = readme.find(link); at != std::string::npos;
         at = readme.find(link, at + 1)) {
        const std::size_t start = at + link.size();
        const std::string anchor = readme.substr(start, readme.find(')', start) - start);
        EXPECT_TRUE(anchors.contains(anchor)) << anchor;
        ++links;
    }
    EXPECT_GE(links, 5U);
}

// Every relative link and picture of the README and the guide leads to a
// file of the tree, and a link with an anchor to one of that file's headings.
TEST_F(ReadmeTest, EveryRelativeLinkOfTheReadmeAndTheGuideLeadsSomewhere) {
    std::size_t links = 0;
    for (const std::filesystem::path& document : documents()) {
        const std::string text = read_whole_file(document);
        for (const std::string opening : {"](", "src=\""}) {
            const char closing = opening == "](" ? ')' : '"';
            for (std::size_t at = text.find(opening); at != std::string::npos;
                 at = text.find(opening, at + 1)) {
                const std::size_t start = at + opening.size();
                const std::string target = text.substr(start, text.find(closing, start) - start);
                if (target.find("://") != std::string::npos || target.starts_with("mailto:")) {
                    continue;
                }
                ++links;
                const std::size_t hash = target.find('#');
                const std::filesystem::path file =
                    target.starts_with('#') ? document
                                            : document.parent_path() / target.substr(0, hash);
                SCOPED_TRACE(document.filename().string() + ": " + target);
                ASSERT_TRUE(std::filesystem::exists(file)) << file;
                if (hash == std::string::npos) {
                    continue;
                }
                std::set<std::string> anchors;
                for (const std::string& line : lines_of(read_whole_file(file))) {
                    if (line.starts_with("#")) {
                        anchors.insert(anchor_of(line));
                    }
                }
                EXPECT_TRUE(anchors.contains(target.substr(hash + 1)));
            }
        }
    }
    EXPECT_GE(links, 20U);
}

}  // namespace
