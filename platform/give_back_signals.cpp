#include "platform/give_back_signals.h"

#include <atomic>
#include <csignal>

namespace quarnel::platform {

namespace {

std::atomic<GiveBackFn> GIVE_BACK{nullptr};
std::atomic<SwallowInterruptFn> SWALLOW_INTERRUPT{nullptr};
static_assert(std::atomic<GiveBackFn>::is_always_lock_free);

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGHUP, SIGQUIT, SIGTERM, SIGINT};

void give_back_then_die(int signo)
{
    if (signo == SIGINT) {
        SwallowInterruptFn swallow = SWALLOW_INTERRUPT.load();
        if (swallow && swallow())
            return;
    }
    if (GiveBackFn give_back = GIVE_BACK.load())
        give_back();
    // The handler was installed with SA_RESETHAND, so the default action is back in force; the
    // signal stays blocked until the handler returns and then ends the process. A fault
    // re-raises by itself when its instruction runs again.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signo, &fallback, nullptr);
    ::raise(signo);
}

} // namespace

void give_back_signals_install(GiveBackFn give_back, SwallowInterruptFn swallow_interrupt)
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    GIVE_BACK.store(give_back);
    SWALLOW_INTERRUPT.store(swallow_interrupt);
    for (int signo : FATAL_SIGNALS) {
        struct sigaction action = {};
        action.sa_handler = give_back_then_die;
        sigemptyset(&action.sa_mask);
        // SIGINT stays installed after a swallowed press; the others die on their first.
        action.sa_flags = signo == SIGINT ? SA_RESTART : (SA_RESETHAND | SA_RESTART);
        ::sigaction(signo, &action, nullptr);
    }
}

} // namespace quarnel::platform
