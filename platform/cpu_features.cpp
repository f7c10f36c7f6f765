#include "platform/cpu_features.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define QUARNEL_CPU_FEATURES_FROM_LIBC 1
#endif

namespace quarnel::platform {

bool cpu_runs_avx2()
{
#if QUARNEL_CPU_FEATURES_FROM_LIBC
    // The C library's record is read as it stands: its callers keep the answer.
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) && defined(__GNUC__)
    // An older C library keeps no record a program can read: ask the processor, once.
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return runs;
#else
    return false;
#endif
}

} // namespace quarnel::platform
