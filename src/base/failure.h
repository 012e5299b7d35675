#pragma once

#include <cstdint>
#include <string>
#include <utility>

/// A picture's width and height, of which a side read only in part is at
/// least so many: what the size checks judge and a failure names.
struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool at_least_width = false;
    bool at_least_height = false;

    /// "70000 x 2", "1 x at least 65536".
    [[nodiscard]] std::string text() const {
        return (at_least_width ? "at least " : "") + std::to_string(width) + " x " +
               (at_least_height ? "at least " : "") + std::to_string(height);
    }
};

/// Why a run cannot go on, as the room that found it knows it. Nothing below
/// `main` prints a failure: it hands one up, and `main` turns it into its
/// message, which depends only on the kind, the subject and the reason. The
/// one exception is the command line's: a refused command line (rules without
/// a default rule among them) and help are written by `print_usage`, which
/// ends the process, as getopt_long's own diagnostics come before it.
struct Failure {
    enum class Kind : std::uint8_t {
        rule,             // a rule the table refuses; the subject is the rule
        standard_output,  // the rule echo could not be written
        input,            // the input could not be read
        picture,          // no picture of this size can be made; the subject is the size
        output,           // the picture cannot be saved; no reason: FreeImage gave none
        memory,           // an allocation was refused where no step could say what for
    };

    Kind kind;
    std::string subject;
    std::string reason;  // in the system's or the library's words, without a full stop

    static Failure rule(std::string rule) { return {Kind::rule, std::move(rule), {}}; }
    static Failure standard_output(std::string reason) {
        return {Kind::standard_output, {}, std::move(reason)};
    }
    static Failure input(std::string reason) { return {Kind::input, {}, std::move(reason)}; }
    static Failure picture(const PictureSize& size, std::string reason) {
        return {Kind::picture, size.text(), std::move(reason)};
    }
    static Failure output(std::string reason) { return {Kind::output, {}, std::move(reason)}; }
    static Failure out_of_memory() { return {Kind::memory, {}, {}}; }
};
