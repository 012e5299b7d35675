#pragma once

#include <cstdint>
#include <string>
#include <utility>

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
        output,           // the picture cannot be saved; no reason: the library gave none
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
    /// `size` as a picture's size is told ("70000 x 2").
    static Failure picture(std::string size, std::string reason) {
        return {Kind::picture, std::move(size), std::move(reason)};
    }
    static Failure output(std::string reason) { return {Kind::output, {}, std::move(reason)}; }
    static Failure out_of_memory() { return {Kind::memory, {}, {}}; }
};
