#pragma once

#include <string>
#include <string_view>

/// All of `bytes` to `fd`, however many writes that takes; false with errno
/// set where one fails.
bool write_all(int fd, std::string_view bytes);

/// What is left of `fd` to its end, appended to `bytes`; false with errno set
/// where a read fails.
bool read_all(int fd, std::string& bytes);
