/*
 * Flushes stdout and reports a failure there or in std::cout by the errno found on entry, or EIO
 * if that was zero.
 */
#include "cli/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

Expected<void> check_standard_output() {
    if (const int error = errno; !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return Failure::standard_output(std::strerror(error != 0 ? error : EIO));
    }
    return {};
}
