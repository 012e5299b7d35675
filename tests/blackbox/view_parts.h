#pragma once

// A grid cut into bands, the part of each made as the guide makes them, and
// what tells a part or a page apart from another.
#include <gtest/gtest.h>

#include <string>

#include "blackbox/tool.h"

inline const std::string PART_RULES = "<default>=000000;a=FF0000;b=00FF00;c=0000FF;d=FFFF00";

class ViewPartsTest : public Blackbox {
  protected:
    // 576 x 1300 cells: a right column of 64 pixels, a short last band
    // whatever the cut; a column in four of one key, patches of others.
    void SetUp() override {
        Blackbox::SetUp();
        const auto key = [](int row, int column) {
            if (column % 4 == 0) {
                return "a";
            }
            if ((row / 37 + column / 53) % 3 == 0) {
                return "b";
            }
            return (row * 31 + column * 17) % 11 == 0 ? "c" : "d";
        };
        std::string grid(575, ',');
        for (int row = 0; row < 1300; ++row) {
            grid += '\n';
            for (int column = 0; column < 576; ++column) {
                grid += column > 0 ? "," : "";
                grid += key(row, column);
            }
        }
        write_file("grid.csv", grid);
        ASSERT_EQ(shell("tessera grid.csv -o whole.png -c '" + PART_RULES + "' >/dev/null").status,
                  0);
    }

    // Bands of `rows` rows, drawn as the guide's bands recipe draws them,
    // and the part of each: part-1, part-2, ...; their number.
    [[nodiscard]] int make_parts(int rows) const {
        const ToolRun run = shell(
            "rm -rf band-* part-*\n"
            "bands=$(( (1300 + " +
            std::to_string(rows) + " - 1) / " + std::to_string(rows) +
            " ))\n"
            "for i in $(seq 1 $bands); do\n"
            "  { head -n 1 grid.csv | tr -d '\\n'\n"
            "    tail -n +2 grid.csv | sed -n \"$(( (i - 1) * " +
            std::to_string(rows) + " + 1 )),$(( i * " + std::to_string(rows) +
            " ))p\" | awk '{ printf \"\\n%s\", $0 }'\n"
            "  } > band-$i.csv\n"
            "  tessera band-$i.csv -o band-$i.png -c '" +
            PART_RULES +
            "' >/dev/null\n"
            "  tessera-view --part=$i/" +
            std::to_string(rows) +
            " band-$i.png part-$i >/dev/null\n"
            "done\n"
            "echo $bands");
        EXPECT_EQ(run.status, 0) << run.err;
        return std::stoi(run.out);
    }

    [[nodiscard]] static std::string parts(int count) {
        std::string words;
        for (int i = 1; i <= count; ++i) {
            words += " part-" + std::to_string(i);
        }
        return words;
    }

    // Every file under `directory`/tiles with its bytes' digest.
    [[nodiscard]] std::string tiles(const std::string& directory) const {
        return fingerprint(directory + "/tiles", Held::bytes);
    }
    // Each part's entries with their kind, owner, group and rights, and its
    // files' bytes: what a merge must leave as it was.
    [[nodiscard]] std::string parts_state(const std::string& where = ".") const {
        return fingerprint(where, Held::entries_and_bytes, "-path './part-*'");
    }
};
