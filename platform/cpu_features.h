// platform/cpu_features.h: what the processor runs, as the C library found it while the program
// was loaded; any thread.
#pragma once

namespace quarnel::platform {

// Whether the processor and the system's saved state run AVX2 (false off x86-64). Read from the
// C library's own record, so no constructor asks the processor at start-up
// (on a virtual machine each such question traps to the hypervisor).
bool cpu_runs_avx2();

} // namespace quarnel::platform
