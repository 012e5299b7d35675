// tessera-view's tiles against those of vips' tiler, `vips dzsave` with the
// options the page's tiles were once made with: the same pixels, and where the
// libraries are Debian 12's (vips 8.14, whose PNGs libpng writes with its
// zlib), the same bytes. The levels above the native one are the tiler's of
// those levels' pictures, worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "blackbox/tool.h"
#include "blackbox/view_levels.h"

namespace {

constexpr const char* TILER_OPTIONS =
    " --layout google --tile-size 256 --overlap 0 --depth one --suffix .png --skip-blanks -1 "
    "--container fs";

class ViewTilesTest : public Blackbox {
  protected:
    // Whether vips' PNGs here are byte for byte what Debian 12's libraries write.
    [[nodiscard]] bool same_bytes_expected() const {
        return shell("vips --version").out.starts_with("vips-8.14.");
    }

    // The PNG files under `directory`, by their paths inside it, sorted.
    [[nodiscard]] std::vector<std::string> tiles_under(const std::string& directory) const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path(directory))) {
            if (entry.path().extension() == ".png") {
                found.push_back(entry.path().lexically_relative(path(directory)).string());
            }
        }
        std::ranges::sort(found);
        return found;
    }

    // vips' tiles of `picture` beside the page's level `level`: the same
    // tiles, of the same pixels, and where expected of the same bytes.
    void expect_tiles_as_vips(const std::string& picture, const std::string& level) const {
        ASSERT_EQ(shell("rm -rf tiler; vips dzsave " + picture + " tiler" + TILER_OPTIONS).status,
                  0);
        const std::vector<std::string> tiles = tiles_under("tiler/0");
        ASSERT_EQ(tiles_under(level), tiles);
        const bool bytes = same_bytes_expected();
        for (const std::string& tile : tiles) {
            const std::string theirs = "tiler/0/" + tile;
            const std::string ours = std::string(level).append("/").append(tile);
            if (bytes) {
                ASSERT_EQ(read_file(ours), read_file(theirs)) << ours;
            }
            const std::optional<DecodedPicture> mine = load_picture(ours);
            const std::optional<DecodedPicture> vips = load_picture(theirs);
            ASSERT_TRUE(mine && vips) << ours;
            ASSERT_EQ(mine->rows, vips->rows) << ours;
        }
    }

    // `level` as a binary PPM picture named `name`.
    void write_level(const std::string& name, const Level& level) const {
        const std::size_t width = level.colors[0].size();
        std::string ppm =
            "P6\n" + std::to_string(width) + " " + std::to_string(level.colors.size()) + "\n255\n";
        ppm.reserve(ppm.size() + level.colors.size() * width * 3);
        for (const std::vector<std::uint32_t>& row : level.colors) {
            for (const std::uint32_t color : row) {
                ppm += {static_cast<char>(color >> 16), static_cast<char>(color >> 8),
                        static_cast<char>(color)};
            }
        }
        write_file(name, ppm);
    }
};

TEST_F(ViewTilesTest, EveryTileIsVipsTilersOfTheSameLevel) {
    std::mt19937 random(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same pictures every run
    const struct {
        const char* name;
        int width;
        int height;
        bool every_color;  // 2^24 colors, each once, in order; else noise
    } cases[] = {
        {"one pixel", 1, 1, false},
        {"a column", 1, 50000, false},
        {"just past a tile", 257, 255, false},
        {"many tiles", 3000, 2000, false},
        {"every color", 4096, 4096, true},
    };
    for (const auto& [name, width, height, every_color] : cases) {
        SCOPED_TRACE(name);
        std::string raw(static_cast<std::size_t>(width) * height * 3, '\0');
        for (std::size_t pixel = 0; pixel < raw.size() / 3; ++pixel) {
            const std::uint32_t color = every_color ? static_cast<std::uint32_t>(pixel) : random();
            raw[3 * pixel] = static_cast<char>(color >> 16);
            raw[3 * pixel + 1] = static_cast<char>(color >> 8);
            raw[3 * pixel + 2] = static_cast<char>(color);
        }
        write_file("pic.raw", raw);
        raw.clear();
        ASSERT_EQ(
            shell("rm -rf page; vips rawload pic.raw pic.png " + std::to_string(width) + " " +
                  std::to_string(height) + " 3; rm pic.raw; tessera-view pic.png page >/dev/null")
                .status,
            0);
        int zoom = native_zoom_of(width, height);
        expect_tiles_as_vips("pic.png", "page/tiles/" + std::to_string(zoom));
        if (same_bytes_expected()) {
            EXPECT_EQ(read_file("page/tiles/blank.png"), read_file("tiler/blank.png"));
        }
        const std::optional<DecodedPicture> picture = load_picture("pic.png");
        ASSERT_TRUE(picture.has_value());
        Level level{picture->rows,
                    std::vector(picture->rows.size(), std::vector<std::uint64_t>(width, 1))};
        while (zoom-- > 0) {
            level = level_above(level);
            write_level("level.ppm", level);
            expect_tiles_as_vips("level.ppm", "page/tiles/" + std::to_string(zoom));
        }
    }
}

}  // namespace
