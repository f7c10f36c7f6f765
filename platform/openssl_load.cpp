// platform/openssl_load.cpp: the two libraries opened with dlopen and their functions found with
// dlsym, under one lock; a filled table is published through an atomic pointer, so every later
// call takes no lock.
#include "platform/openssl_load.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace quarnel::platform {

namespace {

constexpr std::string_view CRYPTO_LIBRARY = "libcrypto.so.3";
constexpr std::string_view SSL_LIBRARY = "libssl.so.3";

struct LoadState {
    std::mutex mutex;
    std::string crypto_name{CRYPTO_LIBRARY};
    std::string ssl_name{SSL_LIBRARY};
    // Written once, under the lock, before the table is published.
    CryptoCalls crypto;
    SslCalls ssl;
    bool crypto_filled = false;
    bool ssl_filled = false;
    // Why the load failed, answered again on every later call: a library is never loaded half.
    std::optional<std::string> crypto_failure;
    std::optional<std::string> ssl_failure;
    std::atomic<const CryptoCalls*> crypto_ready{nullptr};
    std::atomic<const SslCalls*> ssl_ready{nullptr};
};

// Never destroyed: configurations freed by static destructors at exit still reach the tables.
LoadState& load_state()
{
    static LoadState* const state = new LoadState();
    return *state;
}

std::string dl_failure()
{
    const char* why = dlerror();
    return why ? std::string(why) : std::string("unknown failure");
}

// Fills `calls` from the library `name`; else the reason, naming the first missing function.
#define QUARNEL_OPENSSL_FILL(name)                                                                         \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(handle, #name));                            \
    if (!calls.name)                                                                                       \
        return "no function " #name " in it";

std::optional<std::string> fill(const std::string& library, CryptoCalls& calls)
{
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return dl_failure();
    QUARNEL_OPENSSL_CRYPTO_CALLS(QUARNEL_OPENSSL_FILL)
    return std::nullopt;
}

std::optional<std::string> fill(const std::string& library, SslCalls& calls)
{
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return dl_failure();
    QUARNEL_OPENSSL_SSL_CALLS(QUARNEL_OPENSSL_FILL)
    return std::nullopt;
}

#undef QUARNEL_OPENSSL_FILL

// Loads one library's table under the held lock; nothing when it is ready, else the reason.
template <class Calls>
std::optional<std::string> load_locked(const std::string& name, Calls& table, bool& filled,
                                       std::optional<std::string>& failure, std::atomic<const Calls*>& ready)
{
    if (ready.load(std::memory_order_relaxed))
        return std::nullopt;
    if (failure)
        return failure;
    Calls calls;
    if (std::optional<std::string> why = fill(name, calls)) {
        failure = std::move(why);
        return failure;
    }
    if (!filled) {
        table = calls;
        filled = true;
    }
    ready.store(&table, std::memory_order_release);
    return std::nullopt;
}

Error unavailable(std::string_view what, std::string_view library, std::string_view why)
{
    return Error(ErrorKind::NotAvailable,
                 std::string(what) + " is not available: " + std::string(library) + " could not be loaded: " + std::string(why));
}

} // namespace

Result<const CryptoCalls*> crypto_calls(std::string_view what)
{
    LoadState& state = load_state();
    if (const CryptoCalls* ready = state.crypto_ready.load(std::memory_order_acquire)) [[likely]]
        return ready;
    const std::lock_guard lock(state.mutex);
    if (auto why = load_locked(state.crypto_name, state.crypto, state.crypto_filled, state.crypto_failure, state.crypto_ready))
        return std::unexpected(unavailable(what, CRYPTO_LIBRARY, *why));
    return state.crypto_ready.load(std::memory_order_relaxed);
}

Result<TlsCalls> tls_calls()
{
    LoadState& state = load_state();
    const CryptoCalls* crypto = state.crypto_ready.load(std::memory_order_acquire);
    const SslCalls* ssl = state.ssl_ready.load(std::memory_order_acquire);
    if (crypto && ssl) [[likely]]
        return TlsCalls{crypto, ssl};
    const std::lock_guard lock(state.mutex);
    if (auto why = load_locked(state.crypto_name, state.crypto, state.crypto_filled, state.crypto_failure, state.crypto_ready))
        return std::unexpected(unavailable("TLS", CRYPTO_LIBRARY, *why));
    if (auto why = load_locked(state.ssl_name, state.ssl, state.ssl_filled, state.ssl_failure, state.ssl_ready))
        return std::unexpected(unavailable("TLS", SSL_LIBRARY, *why));
    return TlsCalls{state.crypto_ready.load(std::memory_order_relaxed), state.ssl_ready.load(std::memory_order_relaxed)};
}

} // namespace quarnel::platform
