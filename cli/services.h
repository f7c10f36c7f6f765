// cli/services.h: the one place the program installs the process-wide services of the lower
// layers; main thread only, once at start before any other thread runs.
#pragma once

namespace quarnel::cli {

// Installs every process-wide hook that has an implementation in this program; the others stay
// on their "not available yet" (or built-in) default. Installing again changes nothing.
void install_services();

} // namespace quarnel::cli
