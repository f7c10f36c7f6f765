// platform/libm_lazy.cpp: the few functions of the system's libm the optimised program calls,
// reached through libm.so.6 opened on first use instead of at start-up. Mapping a library the
// loader opens before main costs as much as a tenth of a short run (`quarnel --version`), and most
// runs compute no logarithm. The optimised link (cmake/StartupLink.cmake) redirects each call of
// these names here with the linker's --wrap, so every result is the library's own; other builds
// call libm directly and never link this file's functions.
#include "platform/error.h"

#include <dlfcn.h>

#include <string>

namespace quarnel::platform {

namespace {

struct MathCalls {
    double (*exp)(double);
    double (*log)(double);
    float (*logf)(float);
    double (*pow)(double, double);
    double (*round)(double);
    float (*roundf)(float);
    float (*ceilf)(float);
    long (*lround)(double);
    long long (*llround)(double);
    int (*fegetround)();
    int (*fesetround)(int);
};

template <typename Fn>
void find(void* handle, const char* name, Fn& slot)
{
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!slot)
        fatal(std::string("no function ") + name + " in libm.so.6");
}

MathCalls load()
{
    // The C library's own package ships it: a system without it cannot run the program at all.
    void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        fatal(std::string("libm.so.6 could not be loaded: ") + (why ? why : "unknown failure"));
    }
    MathCalls calls{};
    find(handle, "exp", calls.exp);
    find(handle, "log", calls.log);
    find(handle, "logf", calls.logf);
    find(handle, "pow", calls.pow);
    find(handle, "round", calls.round);
    find(handle, "roundf", calls.roundf);
    find(handle, "ceilf", calls.ceilf);
    find(handle, "lround", calls.lround);
    find(handle, "llround", calls.llround);
    find(handle, "fegetround", calls.fegetround);
    find(handle, "fesetround", calls.fesetround);
    return calls;
}

// Filled once, by whichever thread calls first; never closed, so static destructors still reach it.
const MathCalls& calls()
{
    static const MathCalls filled = load();
    return filled;
}

} // namespace

} // namespace quarnel::platform

// The names the linker gives the redirected calls.
extern "C" {
double __wrap_exp(double x) { return quarnel::platform::calls().exp(x); }
double __wrap_log(double x) { return quarnel::platform::calls().log(x); }
float __wrap_logf(float x) { return quarnel::platform::calls().logf(x); }
double __wrap_pow(double x, double y) { return quarnel::platform::calls().pow(x, y); }
double __wrap_round(double x) { return quarnel::platform::calls().round(x); }
float __wrap_roundf(float x) { return quarnel::platform::calls().roundf(x); }
float __wrap_ceilf(float x) { return quarnel::platform::calls().ceilf(x); }
long __wrap_lround(double x) { return quarnel::platform::calls().lround(x); }
long long __wrap_llround(double x) { return quarnel::platform::calls().llround(x); }
int __wrap_fegetround() { return quarnel::platform::calls().fegetround(); }
int __wrap_fesetround(int mode) { return quarnel::platform::calls().fesetround(mode); }
}
