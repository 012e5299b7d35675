// What tessera-view removes or moves back beside a page: only what a run of
// the caller's can be shown to have made. Anyone who may write a directory
// may rename anyone's directory there to the name of a killed run's hidden
// page, or of an old page set aside: such a directory is left whole, and told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "blackbox/tool.h"

namespace {

// The hash that the names of what a run makes beside `page` hold.
std::string name_hash(const std::string& page) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : page) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    std::string hex;
    for (int shift = 60; shift >= 0; shift -= 4) {
        hex += "0123456789abcdef"[(hash >> shift) & 15];
    }
    return hex;
}

std::string hidden_name(const std::string& page, const std::string& letters = "AAAAAAAAAA") {
    return ".tessera-view-new-" + name_hash(page) + "-" + letters;
}

std::string aside_name(const std::string& page) {
    return ".tessera-view-old-" + name_hash(page);
}

std::string left_note(const std::string& path) {
    return "tessera-view: Left '" + path +
           "' as it is: nothing in it shows that a run of yours made it; remove it yourself if "
           "it is no longer needed.\n";
}

class ViewLeftAloneTest : public Blackbox {
  protected:
    // 300 x 600 pixels: three levels, and three bands of 256 rows.
    void SetUp() override {
        Blackbox::SetUp();
        write_file("grid.csv", checkerboard_grid(300, 600));
        ASSERT_EQ(shell("tessera grid.csv -o pic.png -c '" + RULES +
                        "' >/dev/null\n"
                        "for i in 1 2 3; do\n"
                        "  vips crop pic.png band-$i.png 0 $(( (i - 1) * 256 )) 300 "
                        "$(( i < 3 ? 256 : 88 ))\n"
                        "done")
                      .status,
                  0);
    }

    [[nodiscard]] bool can_switch_users() const {
        return geteuid() == 0 && shell("id nobody && id daemon").status == 0;
    }
};

// `as USER COMMAND...`: the command run as that user, with its own group alone.
const std::string AS_USER =
    "as() { user=$1; shift; setpriv --reuid=\"$user\" --regid=\"$(id -g \"$user\")\" "
    "--clear-groups \"$@\"; }\n";

// Another user's directory, and the caller's own, renamed by `nobody` to the
// hidden name of a page a run is about to make (the run's own ten letters,
// or two): in a directory anyone may write, in a sticky one that nobody owns,
// beside a part, and beside a merge's page on a cluster's shared disk. Each
// stays whole where it is, and the run says so.
TEST_F(ViewLeftAloneTest, ADirectoryRenamedToAKilledRunsNameIsLeftWhole) {
    if (!can_switch_users()) {
        GTEST_SKIP() << "needs root and the users nobody and daemon, to rename another's "
                        "directory";
    }
    const std::string planter =
        "plant() { mkdir -p \"$1/sub\"; echo precious > \"$1/file\"; echo more > \"$1/sub/file\"; "
        "chown -R \"$2\" \"$1\"; }\n";
    const struct {
        const char* what;
        std::string plant;   // the directories of `planted`
        std::string rename;  // nobody's renames of them to `kept`
        std::vector<std::string> planted;
        std::vector<std::string> kept;
        std::string run;
        std::vector<std::string> shown;  // the names the run tells `kept` by
    } cases[] = {
        {"a directory anyone may write",
         "mkdir -m 777 open; plant open/victim daemon; plant open/other daemon",
         "as nobody mv open/victim open/" + hidden_name("page") +
             "; as nobody mv open/other open/" + hidden_name("page", "AA"),
         {"open/victim", "open/other"},
         {"open/" + hidden_name("page"), "open/" + hidden_name("page", "AA")},
         "tessera-view pic.png open/page",
         {"open/" + hidden_name("page"), "open/" + hidden_name("page", "AA")}},
        {"a sticky directory of nobody's",
         "mkdir -m 1777 sticky; chown nobody sticky; plant sticky/results root; "
         "plant sticky/dd daemon",
         "as nobody mv sticky/results sticky/" + hidden_name("page") +
             "; as nobody mv sticky/dd sticky/" + hidden_name("dd-page"),
         {"sticky/results", "sticky/dd"},
         {"sticky/" + hidden_name("page"), "sticky/" + hidden_name("dd-page")},
         "tessera-view pic.png sticky/page && cd sticky && as daemon tessera-view ../pic.png "
         "dd-page",
         {"sticky/" + hidden_name("page"), hidden_name("dd-page")}},
        {"a part",
         "mkdir -m 777 parts; plant parts/victim daemon",
         "as nobody mv parts/victim parts/" + hidden_name("part-1"),
         {"parts/victim"},
         {"parts/" + hidden_name("part-1")},
         "tessera-view --part=1/256 band-1.png parts/part-1",
         {"parts/" + hidden_name("part-1")}},
        {"a merge on a shared disk",
         "mkdir -m 777 cluster; cp band-*.png cluster; cd cluster\n"
         "for i in 1 2 3; do as daemon tessera-view --part=$i/256 band-$i.png part-$i "
         ">/dev/null; done",
         "as nobody mv cluster/part-3 cluster/" + hidden_name("page"),
         {"cluster/part-3"},
         {"cluster/" + hidden_name("page")},
         "cd cluster && as daemon tessera-view -c '" + RULES + "' part-* page",
         {hidden_name("page")}},
    };
    ASSERT_EQ(chmod(path("").c_str(), 0755), 0);
    for (const auto& [what, plant, rename, planted, kept, run, shown] : cases) {
        SCOPED_TRACE(what);
        ASSERT_EQ(shell(std::string(AS_USER).append(planter).append(plant)).status, 0);
        std::vector<std::string> before;
        before.reserve(planted.size());
        for (const std::string& directory : planted) {
            before.push_back(fingerprint(directory));
        }
        ASSERT_EQ(shell(AS_USER + rename).status, 0);
        const ToolRun made = shell(AS_USER + run);
        EXPECT_EQ(made.status, 0) << made.err;
        for (std::size_t at = 0; at < kept.size(); ++at) {
            EXPECT_EQ(fingerprint(kept[at]), before[at]) << kept[at];
            EXPECT_NE(made.err.find(left_note(shown[at])), std::string::npos) << made.err;
        }
    }
    // The merge of what was left is a page of two parts' rows, as the parts given tell it.
    EXPECT_NE(read_file("cluster/page/picture.js").find("\"height\": 512,"), std::string::npos);
}

// A page set aside by hand at the name where a run sets the old page aside,
// another user's and the caller's own: never taken back nor removed. Where
// the file system has no exchange (made to say so here: EINVAL), the run that
// needs that name is refused and says what is in the way.
TEST_F(ViewLeftAloneTest, APageSetAsideByHandIsLeftWhole) {
    if (!can_switch_users()) {
        GTEST_SKIP() << "needs root and the user nobody, to set another user's page aside";
    }
    if (strace_missing()) {
        GTEST_SKIP() << "needs strace (Debian's strace) to refuse the exchange";
    }
    const std::string aside = aside_name("page");
    for (const char* owner : {"nobody", "root"}) {
        SCOPED_TRACE(owner);
        std::string script = "rm -rf page " + aside + " theirs\n";
        script.append("tessera-view pic.png theirs >/dev/null && chown -R ")
            .append(owner)
            .append(" theirs && mv theirs ")
            .append(aside)
            .append("\ntessera-view -c '")
            .append(RULES)
            .append("' pic.png page >/dev/null");
        ASSERT_EQ(shell(script).status, 0);
        const std::string set_aside = fingerprint(aside);
        const std::string page = fingerprint("page");
        const std::string note =
            "tessera-view: Left '" + aside +
            "' as it is: nothing in it shows that a run of yours set an old page aside there; "
            "remove it yourself if it is no longer needed.\n";

        // No page at the name: the one set aside is not taken back.
        ASSERT_EQ(shell("mv page mine").status, 0);
        const ToolRun made = shell("tessera-view pic.png page");
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_NE(made.err.find(note), std::string::npos) << made.err;
        EXPECT_EQ(fingerprint(aside), set_aside);
        ASSERT_EQ(shell("rm -rf page && mv mine page").status, 0);

        // The exchange refused: the name the run needs is taken.
        const ToolRun refused =
            stopped_at({"renameat", 1, false, "renameat2:error=EINVAL:when=2"},
                       {"tessera-view", "-c", RULES, "pic.png", "page"}, [](pid_t) {});
        if (refused.err.find("ptrace") != std::string::npos) {
            GTEST_SKIP() << "strace cannot trace here: " << refused.err;
        }
        EXPECT_EQ(refused.status, 1);
        const std::string in_the_way = "tessera-view: Cannot replace the page 'page': '" + aside +
                                       "' is in the way, and nothing shows that a run of yours "
                                       "set it aside; move it away first.\n";
        EXPECT_EQ(refused.err, note + in_the_way);
        EXPECT_EQ(fingerprint(aside), set_aside);
        EXPECT_EQ(fingerprint("page"), page);
    }
}

// A killed run's own hidden page, at each of several moments, is removed by
// the next run there, which says nothing of it.
TEST_F(ViewLeftAloneTest, AKilledRunsOwnHiddenPageIsRemovedByTheNext) {
    if (strace_missing()) {
        GTEST_SKIP() << "needs strace (Debian's strace) to hold the run back";
    }
    ASSERT_EQ(shell("tessera-view pic.png page >/dev/null").status, 0);
    const auto hidden = [&] {
        std::size_t count = 0;
        for (const std::string& name : listing()) {
            count += name.starts_with(".tessera-view-new-") ? 1 : 0;
        }
        return count;
    };
    // After the hidden directory: tiles, and its three levels' directories
    // and their rows' (3, 2 and 1), then the page's own.
    constexpr int TILE_DIRECTORIES = 10;
    const struct {
        StopAt at;
        const char* moment;
    } moments[] = {
        {{"mkdirat", 2, false}, "the tiles"},
        {{"mkdirat", 2 + TILE_DIRECTORIES, false}, "the page's files"},
        {{"syncfs", 1, false}, "the commit"},
    };
    for (const auto& [at, moment] : moments) {
        SCOPED_TRACE(moment);
        const std::string old = fingerprint("page");  // the last moment's next run made it
        const ToolRun killed = stopped_at(at, {"tessera-view", "-c", RULES, "pic.png", "page"},
                                          [](pid_t view) { kill(view, SIGKILL); });
        if (killed.err.find("ptrace") != std::string::npos) {
            GTEST_SKIP() << "strace cannot trace here: " << killed.err;
        }
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        ASSERT_EQ(hidden(), 1);
        EXPECT_EQ(fingerprint("page"), old);
        const ToolRun next = shell("tessera-view pic.png page");
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(hidden(), 0);
    }
}

}  // namespace
