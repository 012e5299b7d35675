#pragma once

#include "base/expected.h"

/// Whether everything written to standard output since `errno` was last
/// cleared reached it; if not, the system's reason, from the `errno` the
/// failed write left (a full device, a closed descriptor, a broken pipe with
/// SIGPIPE ignored). A text that is lost must not end in success.
Expected<void> check_standard_output();
