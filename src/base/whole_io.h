#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

/// Whether a read or write that gave `result` is to be made again: one that a
/// signal cut short (EINTR), unless the signal ends the run.
bool go_on_after(ssize_t result);

/// All of `bytes` to `fd`, however many writes that takes; false with errno
/// set where one fails, or where a signal that ends the run cut one short.
bool write_all(int fd, std::string_view bytes);

/// What is left of `fd` to its end, appended to `bytes`; false with errno set
/// where a read fails, or where a signal that ends the run cut one short.
bool read_all(int fd, std::string& bytes);

/// The same, of a file that holds at most `most` bytes: false with errno
/// EFBIG once it holds more, so that no file makes the read grow unbounded.
bool read_all(int fd, std::string& bytes, std::size_t most);

/// Makes the file `name` in `directory`, which must not exist yet, holding
/// `bytes`, with `mode` as the umask leaves it; false with errno set unless it
/// was written whole and closed well.
bool write_new_file(int directory, const char* name, std::string_view bytes, mode_t mode = 0666);
