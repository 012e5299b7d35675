#include "tessera-grid/raster_cells.h"

#include <gdal.h>
#include <gdal_version.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/parallel.h"
#include "base/shown_text.h"

namespace {

void start_gdal() {
    static std::once_flag started;
    std::call_once(started, [] {
        GDALAllRegister();
        // GDAL's words go into the run's own message, not onto standard error.
        CPLSetErrorHandler(CPLQuietErrorHandler);
    });
}

// GDAL's last message, without its full stop, which the run's message adds.
std::string gdal_reason() {
    std::string reason = CPLGetLastErrorMsg();
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) {
        reason.pop_back();
    }
    return reason.empty() ? std::string("GDAL gave no reason") : shown_text(reason);
}

// A text raster (ESRI's ASCII grid) that a Windows program saved with a
// byte-order mark is opened from past the mark, which GDAL's drivers do not
// expect.
bool begins_with_byte_order_mark(const char* path) {
    std::array<char, 3> start{};
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    const bool marked = std::fread(start.data(), 1, start.size(), file) == start.size() &&
                        std::string_view(start.data(), start.size()) == "\xEF\xBB\xBF";
    (void)std::fclose(file);
    return marked;
}

GDALDatasetH open_raster(const char* path, unsigned flags) {
    GDALDatasetH opened = GDALOpenEx(path, flags, nullptr, nullptr, nullptr);
    if (opened == nullptr && begins_with_byte_order_mark(path)) {
        const std::string past_mark = std::string("/vsisubfile/3,") + path;
        opened = GDALOpenEx(past_mark.c_str(), flags, nullptr, nullptr, nullptr);
    }
    return opened;
}

class Dataset {
  public:
    Dataset(const char* path, unsigned told)
        : handle_(open_raster(path, GDAL_OF_RASTER | GDAL_OF_READONLY | told)) {}
    ~Dataset() {
        if (handle_ != nullptr) {
            GDALClose(handle_);
        }
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    [[nodiscard]] GDALDatasetH get() const { return handle_; }

  private:
    GDALDatasetH handle_;
};

// A band's value of type `T` that stands for no data, read from `value`, or
// none where no such value is in the type.
template <class T>
std::optional<T> value_of_type(double value) {
    if constexpr (std::is_floating_point_v<T>) {
        constexpr double TOP = std::numeric_limits<T>::max();
        if (std::isnan(value) || std::isinf(value) || std::fabs(value) <= TOP) {
            return static_cast<T>(value);
        }
        // Past the top by less than half its last place still reads as the top.
        if (std::fabs(value) < TOP + TOP * std::numeric_limits<T>::epsilon() / 2) {
            return static_cast<T>(std::copysign(TOP, value));
        }
        return std::nullopt;
    } else {
        // NaN, too, is no integer of its own truncation.
        if (value < static_cast<double>(std::numeric_limits<T>::min()) ||
            value > static_cast<double>(std::numeric_limits<T>::max()) ||
            value != std::trunc(value)) {
            return std::nullopt;
        }
        return static_cast<T>(value);
    }
}

template <class T>
std::optional<T> text_of_type(const char* text) {
    if constexpr (std::is_integral_v<T>) {
        T value{};
        const char* end = text + std::char_traits<char>::length(text);
        if (const auto [stop, error] = std::from_chars(text, end, value);
            error == std::errc{} && stop == end) {
            return value;  // exactly, past a double's 53 bits too
        }
    }
    const std::optional<double> number = read_number(text);
    return number ? value_of_type<T>(*number) : std::nullopt;
}

template <class T>
std::optional<T> band_nodata(GDALRasterBandH band) {
    int has = 0;
    if constexpr (std::is_same_v<T, std::int64_t>) {
        const std::int64_t value = GDALGetRasterNoDataValueAsInt64(band, &has);
        return has != 0 ? std::optional<T>(value) : std::nullopt;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        const std::uint64_t value = GDALGetRasterNoDataValueAsUInt64(band, &has);
        return has != 0 ? std::optional<T>(value) : std::nullopt;
    } else {
        const double value = GDALGetRasterNoDataValue(band, &has);
        return has != 0 ? value_of_type<T>(value) : std::nullopt;
    }
}

// The keys of every value of a type of at most 16 bits, worked out once.
template <class T>
class KeyTable {
  public:
    template <class KeyOf>
    explicit KeyTable(const KeyOf& key_of) {
        for (std::size_t at = 0; at < SIZE; ++at) {
            const std::string key = key_of(static_cast<T>(at + std::numeric_limits<T>::min()));
            starts_[at] = static_cast<std::uint32_t>(text_.size());
            lengths_[at] = static_cast<std::uint32_t>(key.size());
            text_ += key;
        }
    }
    [[nodiscard]] std::string_view key(T value) const {
        const auto at = static_cast<std::size_t>(value - std::numeric_limits<T>::min());
        return {text_.data() + starts_[at], lengths_[at]};
    }

  private:
    // Only types of 16 bits or fewer are tabled; the bound keeps the shift
    // defined for the types the template is named with and never made of.
    static constexpr std::size_t SIZE = std::size_t{1} << (8 * std::min<std::size_t>(sizeof(T), 2));
    std::string text_;
    std::vector<std::uint32_t> starts_ = std::vector<std::uint32_t>(SIZE);
    std::vector<std::uint32_t> lengths_ = std::vector<std::uint32_t>(SIZE);
};

// What a cell of type `T` becomes.
template <class T>
class CellKey {
  public:
    using Digits = std::array<char, 32>;  // a double's shortest text, a sign and more

    CellKey(std::optional<T> nodata, const Classes& classes) : nodata_(nodata), classes_(classes) {}

    std::string_view operator()(T value, Digits& digits) const {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(value)) {
                return NODATA_KEY;
            }
        }
        if (nodata_ && value == *nodata_) {
            return NODATA_KEY;
        }
        if (classes_.given()) {
            return classes_.name_of(static_cast<double>(value));
        }
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        return {digits.data(), static_cast<std::size_t>(written.ptr - digits.data())};
    }

  private:
    std::optional<T> nodata_;
    const Classes& classes_;
};

// A type whose every value's key is worked out once.
template <class T>
constexpr bool TABLED = std::is_integral_v<T> && sizeof(T) <= 2;

// Rows of `values`, each after its line end, into `out`: the grid's text
// or a part's.
template <class T, class KeyOf, class Out>
void put_rows(const T* values, std::size_t rows, std::size_t width, const KeyOf& key_of, Out& out) {
    typename CellKey<T>::Digits digits{};
    for (std::size_t row = 0; row < rows; ++row) {
        out.push_back('\n');
        for (std::size_t column = 0; column < width; ++column, ++values) {
            if (column > 0) {
                out.push_back(',');
            }
            out.append(key_of(*values, digits));
        }
    }
}

template <class T>
Outcome<> write_band(GDALRasterBandH band, GDALDataType type, std::optional<T> nodata,
                     const Classes& classes, GridText& out) {
    const auto width = static_cast<std::size_t>(GDALGetRasterBandXSize(band));
    const int height = GDALGetRasterBandYSize(band);
    int block_width = 0;
    int block_height = 0;
    GDALGetBlockSize(band, &block_width, &block_height);
    block_height = std::max(block_height, 1);
    // Whole rows of blocks, a megabyte of values at least, so that GDAL reads
    // each block once and the calls are few.
    constexpr std::size_t LEAST_BYTES = std::size_t{1} << 20;
    const std::size_t row_bytes = width * sizeof(T);
    const std::size_t blocks_down = std::max<std::size_t>(
        1,
        LEAST_BYTES / std::max<std::size_t>(1, row_bytes * static_cast<std::size_t>(block_height)));
    const int rows_at_once = static_cast<int>(std::min<std::size_t>(
        blocks_down * static_cast<std::size_t>(block_height), static_cast<std::size_t>(height)));
    std::vector<T> values(width * static_cast<std::size_t>(rows_at_once));
    // Each block is read once: GDAL's cache of blocks need hold only the rows
    // of blocks being read, of every band where the file interleaves them.
    const auto bands = static_cast<std::size_t>(GDALGetRasterCount(GDALGetBandDataset(band)));
    const std::size_t blocks_across =
        (width + static_cast<std::size_t>(std::max(block_width, 1)) - 1) /
        static_cast<std::size_t>(std::max(block_width, 1));
    const std::size_t block_row_bytes = blocks_across * static_cast<std::size_t>(block_width) *
                                        static_cast<std::size_t>(rows_at_once) * sizeof(T) * bands;
    constexpr std::size_t LEAST_CACHE = std::size_t{16} << 20;
    GDALSetCacheMax64(static_cast<GIntBig>(std::max(LEAST_CACHE, 2 * block_row_bytes)));
    out.start(width);

    const CellKey<T> key_of(nodata, classes);
    std::optional<KeyTable<T>> table;
    if constexpr (TABLED<T>) {
        typename CellKey<T>::Digits digits{};
        table.emplace([&](T value) { return std::string(key_of(value, digits)); });
    }
    for (int top = 0; top < height; top += rows_at_once) {
        const int rows = std::min(rows_at_once, height - top);
        if (GDALRasterIO(band, GF_Read, 0, top, static_cast<int>(width), rows, values.data(),
                         static_cast<int>(width), rows, type, 0, 0) != CE_None) {
            return Refusal{gdal_reason()};
        }
        if constexpr (TABLED<T>) {
            put_rows(
                values.data(), static_cast<std::size_t>(rows), width,
                [&](T value, typename CellKey<T>::Digits&) { return table->key(value); }, out);
        } else {
            // A number's shortest text takes longer to find than the raster
            // to read: the rows are cut into parts, each written on a CPU.
            const auto parts = static_cast<unsigned>(
                std::min<std::size_t>(cpus_for_the_run(), static_cast<std::size_t>(rows)));
            std::vector<std::string> texts(parts);
            run_parts(parts, [&](unsigned part) {
                const std::size_t from = static_cast<std::size_t>(rows) * part / parts;
                const std::size_t to = static_cast<std::size_t>(rows) * (part + 1) / parts;
                std::string text;  // its own, not beside another thread's in `texts`
                text.reserve((to - from) * width * 8);
                put_rows(values.data() + from * width, to - from, width, key_of, text);
                texts[part] = std::move(text);
            });
            for (const std::string& text : texts) {
                out.append(text);
            }
        }
    }
    return {};
}

template <class T>
Outcome<> write_band_of(GDALRasterBandH band, GDALDataType type, const RasterAsked& asked,
                        GridText& out) {
    std::optional<T> nodata = band_nodata<T>(band);
    if (asked.nodata != nullptr) {
        nodata = text_of_type<T>(asked.nodata);
        if (!nodata) {
            return Refusal{std::string("--nodata=") + shown_text(asked.nodata) + " is no value a " +
                           GDALGetDataTypeName(type) + " band holds"};
        }
    }
    return write_band<T>(band, type, nodata, *asked.classes, out);
}

std::optional<Placement> placement_of(GDALDatasetH dataset) {
    double turn[6] = {};
    if (GDALGetGeoTransform(dataset, turn) != CE_None) {
        return std::nullopt;
    }
    Placement placement;
    placement.across_x = turn[1];
    placement.across_y = turn[4];
    placement.down_x = turn[2];
    placement.down_y = turn[5];
    // A world file names a cell's centre, GDAL the corner of the raster.
    placement.centre_x = turn[0] + turn[1] / 2 + turn[2] / 2;
    placement.centre_y = turn[3] + turn[4] / 2 + turn[5] / 2;
    return placement;
}

}  // namespace

bool opens_as_raster(const char* path) {
    start_gdal();
    const Dataset dataset(path, 0);
    return dataset.get() != nullptr && GDALGetRasterCount(dataset.get()) > 0;
}

Outcome<std::optional<Placement>> write_raster_grid(const RasterAsked& asked, GridText& out) {
    start_gdal();
    const Dataset dataset(asked.path, GDAL_OF_VERBOSE_ERROR);
    if (dataset.get() == nullptr) {
        return Refusal{"GDAL reads no raster in it: " + gdal_reason()};
    }
    const int bands = GDALGetRasterCount(dataset.get());
    if (asked.band > bands) {
        return Refusal{"it holds " + std::to_string(bands) + (bands == 1 ? " band" : " bands") +
                       ", and --band=" + std::to_string(asked.band) + " is none of them"};
    }
    GDALRasterBandH band = GDALGetRasterBand(dataset.get(), asked.band);
    const GDALDataType type = GDALGetRasterDataType(band);
    Outcome<> written = Refusal{};
    switch (type) {
        case GDT_Byte:
            written = write_band_of<std::uint8_t>(band, type, asked, out);
            break;
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
        case GDT_Int8:
            written = write_band_of<std::int8_t>(band, type, asked, out);
            break;
#endif
        case GDT_UInt16:
            written = write_band_of<std::uint16_t>(band, type, asked, out);
            break;
        case GDT_Int16:
            written = write_band_of<std::int16_t>(band, type, asked, out);
            break;
        case GDT_UInt32:
            written = write_band_of<std::uint32_t>(band, type, asked, out);
            break;
        case GDT_Int32:
            written = write_band_of<std::int32_t>(band, type, asked, out);
            break;
        case GDT_UInt64:
            written = write_band_of<std::uint64_t>(band, type, asked, out);
            break;
        case GDT_Int64:
            written = write_band_of<std::int64_t>(band, type, asked, out);
            break;
        case GDT_Float32:
            written = write_band_of<float>(band, type, asked, out);
            break;
        case GDT_Float64:
            written = write_band_of<double>(band, type, asked, out);
            break;
        default:
            return Refusal{"band " + std::to_string(asked.band) + " holds " +
                           GDALGetDataTypeName(type) +
                           " values, complex numbers or of no type, which are no keys"};
    }
    if (!written) {
        return written.error();
    }
    return placement_of(dataset.get());
}
