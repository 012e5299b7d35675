#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/expected.h"

/// A standard output that could not be written, as every program tells it,
/// without a full stop.
std::string cannot_write_standard_output(const std::string& reason);

/// Standard output, written straight to its descriptor, which remembers why
/// the first write that failed did so (a full device, a closed descriptor, a
/// broken pipe with SIGPIPE ignored): a text that is lost must not end in
/// success. Nothing else in the process writes to standard output.
class StandardOutput {
  public:
    StandardOutput();

    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    [[nodiscard]] std::ostream& stream() { return stream_; }

    /// Flushes what is buffered; then whether every byte reached standard
    /// output, or the system's reason for the first that did not.
    Expected<void> check();

  private:
    class Buffer : public std::streambuf {
      public:
        Buffer();
        [[nodiscard]] int error() const { return error_; }

      protected:
        int_type overflow(int_type byte) override;
        int sync() override;

      private:
        bool write_out();

        std::array<char, 4096> bytes_{};
        int error_ = 0;
    };

    Buffer buffer_;
    std::ostream stream_;
};
