// platform/error.h: the one error type of the program and its Result alias; any thread.
#pragma once

#include <expected>
#include <source_location>
#include <string>
#include <string_view>

namespace quarnel {

// What went wrong, coarsely; the context says the rest. Classify with a switch
// that has no default so a new kind forces a decision.
enum class ErrorKind {
    Io,
    NotFound,
    AlreadyExists,
    PermissionDenied,
    TimedOut,
    Cancelled,
    Invalid,
    NotAvailable,
};

// A kind plus the context a person needs to act on it. Foreign errors (errno,
// OpenSSL, HTTP status) become an Error once, at the edge.
class Error {
public:
    Error(ErrorKind kind, std::string message, int os_code = 0)
        : m_kind(kind), m_message(std::move(message)), m_os_code(os_code) {}

    // "open: /x/y: No such file or directory"; path may be empty.
    static Error from_errno(std::string_view operation, int err, std::string_view path = {});
    // A service whose subsystem is not built yet.
    static Error not_available(std::string_view service);
    static Error invalid(std::string message) { return {ErrorKind::Invalid, std::move(message)}; }

    ErrorKind kind() const { return m_kind; }
    int os_code() const { return m_os_code; }
    // One line, ready for the front end to show.
    const std::string& message() const { return m_message; }

    bool operator==(const Error&) const = default;

private:
    ErrorKind m_kind;
    std::string m_message;
    int m_os_code;
};

template <class T>
using Result = std::expected<T, Error>;

// Aborts with the source location: for internal invariants that must hold.
[[noreturn]] void fatal(std::string_view what, std::source_location where = std::source_location::current());

} // namespace quarnel

// Propagates the error of a Result expression, else yields its value.
#define QUARNEL_TRY(expr)                                                      \
    ({                                                                         \
        auto&& _quarnel_try = (expr);                                          \
        if (!_quarnel_try) [[unlikely]]                                        \
            return std::unexpected(std::move(_quarnel_try).error());           \
        std::move(_quarnel_try).value();                                       \
    })

// "Cannot fail": a failure is fatal and names the call site.
#define QUARNEL_MUST(expr)                                                     \
    ({                                                                         \
        auto&& _quarnel_must = (expr);                                         \
        if (!_quarnel_must) [[unlikely]]                                       \
            ::quarnel::fatal(_quarnel_must.error().message());                 \
        std::move(_quarnel_must).value();                                      \
    })
