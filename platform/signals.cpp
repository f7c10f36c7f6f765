/*
 * Turns stop signals into ordinary calls: they are blocked in the calling thread, threads it
 * starts later inherit the mask, and one detached thread takes them with sigwaitinfo and passes
 * them to the callback. Blocking must come before that thread starts, and before any other does,
 * since a thread with a stop signal unblocked could take it by its default action.
 */
#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

// Blocking, waiting and unblocking share this set. A signal added here also needs its own case in
// signal_thread_main, or it is reported as Terminate.
sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A closed terminal: the run cleans up as it does for SIGTERM.
    sigaddset(&set, SIGHUP);
    return set;
}

void* signal_thread_main(void* arg)
{
    auto callback = reinterpret_cast<StopSignalCallback>(arg);
    const sigset_t set = stop_signal_set();
    for (;;) {
        siginfo_t info;
        int signo = ::sigwaitinfo(&set, &info);
        if (signo < 0)
            continue; // EINTR from a signal outside the set
        callback(signo == SIGINT ? StopSignal::Interrupt
                 : signo == SIGHUP ? StopSignal::HangUp
                                   : StopSignal::Terminate);
    }
    return nullptr;
}

} // namespace

void sigpipe_ignore()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

Result<void> stop_signals_block()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0)
        return std::unexpected(Error::from_errno("sigaction", errno));
    const sigset_t set = stop_signal_set();
    int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The pthread calls return the error number instead of setting errno, so rc goes into the
    // error.
    if (rc != 0)
        return std::unexpected(Error::from_errno("pthread_sigmask", rc));
    return {};
}

Result<void> stop_signal_thread_start(StopSignalCallback callback)
{
    pthread_t thread;
    int rc = ::pthread_create(&thread, nullptr, signal_thread_main,
                              reinterpret_cast<void*>(callback));
    if (rc != 0) {
        const sigset_t set = stop_signal_set();
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return std::unexpected(Error::from_errno("start the signal thread", rc));
    }
    ::pthread_setname_np(thread, "quarnel-signals");
    ::pthread_detach(thread);
    return {};
}

void die_by_default_action(StopSignal signal)
{
    const int signo = signal == StopSignal::Interrupt ? SIGINT : signal == StopSignal::HangUp ? SIGHUP : SIGTERM;
    // The default action must be in place before the unblocking, which may deliver a pending
    // signal at once. raise targets the calling thread, so unblocking it here is enough. Should
    // the process survive, _exit reports the shell's code for the signal, 128 + 2 = 130 for
    // SIGINT.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signo, &fallback, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signo);
    ::_exit(128 + signo);
}

void exit_immediately(int code)
{
    ::_exit(code);
}

} // namespace quarnel::platform
