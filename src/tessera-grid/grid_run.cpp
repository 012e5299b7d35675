#include "tessera-grid/grid_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/shown_text.h"
#include "base/standard_output.h"
#include "base/whole_io.h"
#include "grid/input_file.h"
#include "save/output_path.h"
#include "save/replace_file.h"
#include "tessera-grid/csv_cells.h"
#include "tessera-grid/raster_cells.h"
#include "tessera-grid/xyz_cells.h"

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// The start of a text input, which tells its kind.
constexpr std::size_t FIRST_PIECE = std::size_t{64} << 10;

// A file the run writes: found, and refused where it cannot be written or
// is the input, before anything is read.
struct Destination {
    const char* path;
    OutputPath found;
};

Refusal cannot_save(const char* path, const std::string& reason) {
    return Refusal{"cannot save to " + quoted_name(path) + ": " + reason};
}

Outcome<Destination> find_destination(const char* path, const char* input) {
    Expected<OutputPath> found = OutputPath::find_apart_from(path, input);
    if (!found) {
        return cannot_save(path, found.error().reason);
    }
    return Destination{path, std::move(*found)};
}

// `FIRST_PIECE` bytes of the input, or all of a shorter one.
Expected<std::string> first_piece(int fd) {
    std::string piece(FIRST_PIECE, '\0');
    std::size_t size = 0;
    while (size < FIRST_PIECE) {
        const ssize_t got = ::read(fd, piece.data() + size, FIRST_PIECE - size);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (go_on_after(got)) {
                continue;
            }
            return Failure::input(std::strerror(errno));
        }
        size += static_cast<std::size_t>(got);
    }
    piece.resize(size);
    return piece;
}

InputKind sniffed_kind(const GridCommandLine& line, const InputFile& input, std::string_view piece,
                       bool whole) {
    const bool text = piece.find('\0') == std::string_view::npos;
    if (text) {
        // Only whole lines tell.
        const std::string_view lines = whole ? piece : piece.substr(0, piece.rfind('\n') + 1);
        if (looks_like_xyz(lines.starts_with(BYTE_ORDER_MARK) ? lines.substr(3) : lines)) {
            return InputKind::xyz;
        }
    }
    if (input.regular() && opens_as_raster(line.input)) {
        return InputKind::raster;
    }
    return InputKind::csv;
}

Outcome<> write_csv(int fd, std::string_view piece, const GridCommandLine& line,
                    const CellKeys& keys, GridText& out) {
    CsvCells cells({line.header, line.row_names}, keys, out);
    Outcome<> fed = cells.feed(piece.starts_with(BYTE_ORDER_MARK) ? piece.substr(3) : piece);
    std::string buffer(GridText::BUFFER_SIZE, '\0');
    while (fed) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) {
            return cells.end();
        }
        if (got < 0 && !go_on_after(got)) {
            return Refusal{std::strerror(errno)};
        }
        if (got > 0) {
            fed = cells.feed({buffer.data(), static_cast<std::size_t>(got)});
        }
    }
    return fed;
}

Outcome<std::optional<Placement>> write_grid(const GridCommandLine& line, InputKind kind,
                                             const InputFile& input, std::string piece,
                                             GridText& out) {
    const Classes classes{line.class_bounds, line.class_names};
    if (kind == InputKind::raster) {
        return write_raster_grid({line.input, line.band, line.nodata, &classes}, out);
    }
    const CellKeys keys(classes, line.nodata != nullptr ? read_number(line.nodata) : std::nullopt);
    if (kind == InputKind::csv) {
        if (Outcome<> written = write_csv(input.fd(), piece, line, keys, out); !written) {
            return written.error();
        }
        return std::optional<Placement>();
    }
    if (input.regular()) {
        piece.reserve(input.size() + 1);
    }
    if (!read_all(input.fd(), piece)) {
        return Refusal{std::strerror(errno)};
    }
    const std::string_view text(piece);
    Outcome<Placement> placed = write_xyz_grid(
        text.starts_with(BYTE_ORDER_MARK) ? text.substr(3) : text, line.y_up, keys, out);
    if (!placed) {
        if (line.kind == InputKind::sniffed) {
            return Refusal{placed.error().message + " (--from=csv reads it as a CSV)"};
        }
        return placed.error();
    }
    return std::optional<Placement>(*placed);
}

// Where the grid goes: standard output, or a new file.
class GridDestination {
  public:
    GridDestination(const std::optional<Destination>& file, const char* input,
                    const struct stat& input_read) {
        if (file) {
            path_ = file->path;
            replacement_.emplace(file->found, input, input_read);
        }
    }

    Outcome<int> open() {
        if (!replacement_) {
            return STDOUT_FILENO;
        }
        if (Expected<void> opened = replacement_->open(); !opened) {
            return cannot_save(path_, opened.error().reason);
        }
        return fileno(replacement_->stream());
    }
    // Why what was written is not all there, in the words of where it went.
    [[nodiscard]] Refusal not_written(const std::string& reason) const {
        return replacement_ ? cannot_save(path_, reason)
                            : Refusal{cannot_write_standard_output(reason)};
    }
    Outcome<> commit() {
        if (Expected<void> committed = replacement_ ? replacement_->commit() : Expected<void>();
            !committed) {
            return cannot_save(path_, committed.error().reason);
        }
        return {};
    }

  private:
    const char* path_ = nullptr;
    std::optional<ReplacementFile> replacement_;
};

Outcome<> write_world(const Destination& world, const Placement& placement, const char* input,
                      const struct stat& input_read) {
    ReplacementFile file(world.found, input, input_read);
    const std::string text = world_file_text(placement);
    Expected<void> written = file.open();
    if (written && std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) {
        written = Failure::output(std::strerror(errno));
    }
    if (written) {
        written = file.commit();
    }
    if (!written) {
        return cannot_save(world.path, written.error().reason);
    }
    return {};
}

// An option the input's kind has no use for is refused, not passed over.
Outcome<> options_fit(const GridCommandLine& line, InputKind kind) {
    if (line.world != nullptr && kind == InputKind::csv) {
        return Refusal{"--world needs a raster or x,y,value lines, whose cells have a place, and " +
                       quoted_name(line.input) + " is read as a CSV"};
    }
    const char* kind_name = kind == InputKind::raster ? "a raster" : "a CSV";
    if (kind == InputKind::xyz) {
        kind_name = "x,y,value lines";
    }
    const struct {
        bool given;
        const char* option;
        InputKind reads;
    } options[] = {
        {line.band != 1, "--band", InputKind::raster},
        {line.y_up, "--y-up", InputKind::xyz},
        {line.header, "--header", InputKind::csv},
        {line.row_names, "--row-names", InputKind::csv},
    };
    for (const auto& [given, option, reads] : options) {
        if (given && reads != kind) {
            return Refusal{std::string(option) + " has no use for " + kind_name + ", and " +
                           quoted_name(line.input) + " is read as one"};
        }
    }
    return {};
}

}  // namespace

Outcome<> run_grid(const GridCommandLine& line) {
    std::optional<Destination> output;
    std::optional<Destination> world;
    for (const auto& [path, found] : {std::pair{line.output, &output}, {line.world, &world}}) {
        if (path != nullptr) {
            Outcome<Destination> destination = find_destination(path, line.input);
            if (!destination) {
                return destination.error();
            }
            found->emplace(std::move(*destination));
        }
    }
    const std::string cannot_read = "cannot read " + quoted_name(line.input) + ": ";
    const Expected<InputFile> input = InputFile::open(line.input);
    if (!input) {
        return Refusal{cannot_read + input.error().reason};
    }
    std::string piece;
    InputKind kind = line.kind;
    if (kind != InputKind::raster) {
        Expected<std::string> read = first_piece(input->fd());
        if (!read) {
            return Refusal{cannot_read + read.error().reason};
        }
        piece = std::move(*read);
    }
    if (kind == InputKind::sniffed) {
        kind = sniffed_kind(line, *input, piece, piece.size() < FIRST_PIECE);
    }
    if (Outcome<> fits = options_fit(line, kind); !fits) {
        return fits;
    }

    GridDestination destination(output, line.input, input->status());
    const Outcome<int> fd = destination.open();
    if (!fd) {
        return fd.error();
    }
    GridText out(*fd);
    Outcome<std::optional<Placement>> placed =
        write_grid(line, kind, *input, std::move(piece), out);
    const Expected<void> finished = out.finish();
    if (!placed) {
        return Refusal{cannot_read + placed.error().message};
    }
    if (!finished) {
        return destination.not_written(finished.error().reason);
    }
    if (world && !(*placed && (*placed)->sized())) {
        return cannot_save(line.world, quoted_name(line.input) + " holds no placement");
    }
    if (Outcome<> committed = destination.commit(); !committed) {
        return committed;
    }
    if (world) {
        if (Outcome<> written = write_world(*world, **placed, line.input, input->status());
            !written) {
            return written.error();
        }
    }
    return {};
}
