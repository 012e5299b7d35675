#pragma once

#include <sys/stat.h>

/// The process's umask, left as it was: what a new file's or directory's
/// rights lose, here where a file is made under a temporary mode first.
inline mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}
