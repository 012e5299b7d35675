#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The key tessera-grid gives a cell that holds no value: its file's NoData, or NaN.
inline constexpr std::string_view NODATA_KEY = "nodata";

/// `text` read as a number, as C and numpy write one: an optional sign,
/// digits with a point and an exponent, `inf`, `infinity` or `nan` in any
/// case; a number past a double's range is its infinity. Anything else,
/// `0x10` and a blank around the number included, is no number.
std::optional<double> read_number(std::string_view text);

/// Whether a cell's number is the file's NoData value `nodata`: the same
/// double, or a cell that is exactly a Float32 value and the same Float32
/// as `nodata`, so that NoData as gdalinfo prints a Float32 band's
/// (-3.4028235e+38) is the cell a GDAL export writes in full.
bool is_nodata(double cell, double nodata);

/// Values binned by number: below the first bound the first name, from each
/// bound up to the next the next name, from the last bound on the last.
struct Classes {
    std::vector<double> bounds;  // rising
    std::vector<std::string> names;

    [[nodiscard]] bool given() const { return !names.empty(); }
    [[nodiscard]] const std::string& name_of(double value) const;
};

/// How the cells of a text file become keys: a number that is NoData or
/// NaN becomes `nodata` and, with classes, every other number its class;
/// without either, a cell keeps its text. Every blank, semicolon or line end
/// in a key becomes `_` (a comma too, which only a quoted cell can hold), as
/// a rule could name no key that held one.
class CellKeys {
  public:
    CellKeys(Classes classes, std::optional<double> nodata)
        : classes_(std::move(classes)), nodata_(nodata) {}

    /// Appends the key of the cell `text` to `out`.
    void append_key(std::string_view text, std::string& out) const;

    /// Whether a cell's number is read at all.
    [[nodiscard]] bool reads_numbers() const { return classes_.given() || nodata_.has_value(); }

    /// The key of a cell whose value is `value`, as a raster's cells are read.
    [[nodiscard]] std::optional<std::string_view> key_of_value(double value) const;

  private:
    Classes classes_;
    std::optional<double> nodata_;
};

/// Whether `byte` could not stand in a key that a rule names.
constexpr bool separates_rules(char byte) {
    return byte == ',' || byte == ';' || byte == ' ' || byte == '\t' || byte == '\n' ||
           byte == '\v' || byte == '\f' || byte == '\r';
}
