/*
 * Turns errno values into the program's Error type and ends the process on broken invariants. A
 * hook kept in one atomic pointer can be installed to run just before the fatal report is printed.
 */
#include "platform/error.h"
#include "platform/fatal_prelude.h"

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarnel {

Error Error::from_errno(std::string_view operation, int err, std::string_view path)
{
    // Codes not listed below stay Io; the raw number is kept in the Error, so callers can still
    // tell them apart.
    ErrorKind kind = ErrorKind::Io;
    switch (err) {
    case ENOENT: kind = ErrorKind::NotFound; break;
    case EEXIST: kind = ErrorKind::AlreadyExists; break;
    case EACCES:
    case EPERM: kind = ErrorKind::PermissionDenied; break;
    case ETIMEDOUT: kind = ErrorKind::TimedOut; break;
    case ECANCELED: kind = ErrorKind::Cancelled; break;
    default: break;
    }
    std::string text(operation);
    if (!path.empty()) {
        text += ": ";
        text += path;
    }
    text += ": ";
    text += std::strerror(err);
    return Error(kind, std::move(text), err);
}

Error Error::not_available(std::string_view service)
{
    std::string text(service);
    text += ": not available yet";
    return Error(ErrorKind::NotAvailable, std::move(text));
}

namespace {
std::atomic<void (*)()> FATAL_PRELUDE{nullptr};
} // namespace

void fatal_prelude_install(void (*before_report)())
{
    FATAL_PRELUDE.store(before_report);
}

void fatal(std::string_view what, std::source_location where)
{
    // Taking the hook out as it is read makes it run at most once per install, even when it calls
    // fatal itself or two threads fail together.
    if (auto before_report = FATAL_PRELUDE.exchange(nullptr))
        before_report();
    // The text is a string_view without a sure terminator, so its length is passed along.
    std::fprintf(stderr, "quarnel: fatal: %.*s (%s:%u)\n", int(what.size()), what.data(),
                 where.file_name(), unsigned(where.line()));
    std::abort();
}

} // namespace quarnel
