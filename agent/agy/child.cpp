// agent/agy/child.cpp: spawning agy in a process group of its own, splitting its output into
// lines, classing its error output, feeding its input, and ending its whole tree on stop.
#include "agent/agy/child.h"

#include <algorithm>
#include <array>

#include "platform/child_spawn.h"
#include "platform/process_tree.h"
#include "platform/thread_start.h"
#include "platform/wall_clock.h"
#include "text/packed_texts.h"

namespace quarnel::agent::agy {

namespace {

// Runs one agy process behind a shared record that outlives the AgyChild handle as long as a
// thread still holds it. A detached supervisor spawns the process, starts one thread per pipe,
// then waits for a stop or the exit and ends the process tree. Output lines travel through a
// bounded event queue to receive, and input goes the other way through a single slot filled by
// send. One mutex and one condition variable serve both directions, while the stop flag, failure
// classes and reset time are atomics. A registry of weak references lets a caller without the
// handle find and stop the running children.
constexpr auto COPIED_NAMES = text::pack_texts([] {
    // An allowlist: agy_child_env passes on no other variable unless an override names it. The
    // proxy names stand in both cases because environment names are case-sensitive on POSIX
    // systems.
    return std::array<std::string_view, 38>{
        "HOME",        "PATH",         "USER",        "LOGNAME",       "LANG",          "LC_ALL",
        "LC_CTYPE",    "TZ",           "TMPDIR",      "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
        "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK",
        "USERPROFILE", "APPDATA",      "LOCALAPPDATA", "SYSTEMROOT",    "SYSTEMDRIVE",   "PROGRAMDATA",
        "PROGRAMFILES", "WINDIR",      "TEMP",        "TMP",           "COMSPEC",       "PATHEXT",
        "HTTP_PROXY",  "HTTPS_PROXY",  "NO_PROXY",    "http_proxy",    "https_proxy",   "no_proxy",
        "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS"};
});

constexpr size_t STACK = 256 * 1024;
constexpr size_t STDOUT_CHUNK = 32768;
constexpr size_t STDERR_LINE_CAP = 4096;
constexpr size_t STDERR_TAIL = 32;
// Bounds how long a quiet pipe keeps its reader from looking at the stop flag.
constexpr int PIPE_SLICE_MS = 100;

bool blank(std::string_view line)
{
    return line.find_first_not_of("\t\n\f\r ") == std::string_view::npos;
}

// Waits for room in the event channel; false when nobody receives any more.
bool push_event(AgyChildShared& shared, AgyChildEvent event)
{
    std::unique_lock guard(shared.lock);
    // A full queue blocks the stdout reader, so a slow receiver holds back agy's output instead of
    // growing memory. receive makes room, and AgyChild::stop releases the wait through
    // receiver_gone; the stop flag alone does not.
    shared.wake.wait(guard, [&] { return shared.receiver_gone || shared.events.size() < AGY_EVENT_CAPACITY; });
    if (shared.receiver_gone)
        return false;
    shared.events.push_back(std::move(event));
    shared.wake.notify_all();
    return true;
}

void stdout_thread(std::shared_ptr<AgyChildShared> shared, platform::Fd out)
{
    std::string chunk(STDOUT_CHUNK, '\0');
    std::string line;
    while (true) {
        // Three outcomes are told apart: no outer value is a read error, an empty inner value
        // means the slice passed without data, and a count of 0 is the end of the output.
        auto got = platform::read_pipe_within(out.get(), std::span(chunk.data(), chunk.size()), PIPE_SLICE_MS);
        if (!got)
            break; // a read error ends the output, without the pending line
        if (!*got) {
            if (shared->stop.load())
                return;
            continue;
        }
        if (**got == 0) {
            // The last line may lack its newline and is still delivered. Line events carry
            // SessionEnded too, so the missing text marks the end, not the code.
            if (!blank(line) && !push_event(*shared, {std::move(line), AgyErrorCode::SessionEnded}))
                return;
            break;
        }
        std::string_view piece(chunk.data(), **got);
        while (!piece.empty()) {
            const size_t feed = piece.find('\n');
            const std::string_view part = piece.substr(0, feed);
            // Checked before appending, so a pending line never exceeds AGY_LINE_CAP; one of
            // exactly that length still passes. A longer one ends the reading for good.
            if (line.size() + part.size() > AGY_LINE_CAP) {
                (void)push_event(*shared, {std::nullopt, AgyErrorCode::RecordTooLarge});
                return;
            }
            // With "x" pending, the chunk "ab\ncd" delivers "xab" and leaves "cd" pending for the
            // next read.
            line.append(part);
            if (feed == std::string_view::npos)
                break;
            piece.remove_prefix(feed + 1);
            if (!blank(line) && !push_event(*shared, {std::move(line), AgyErrorCode::SessionEnded}))
                return;
            // Needed after the move, which leaves the string's content unspecified, and it also
            // drops a blank line that was not sent.
            line.clear();
        }
    }
    (void)push_event(*shared, {std::nullopt, AgyErrorCode::SessionEnded});
}

void stderr_line(AgyChildShared& shared, std::string_view line)
{
    if (line.empty())
        return;
    uint8_t bits = 0;
    uint64_t reset = 0;
    const uint64_t now = platform::unix_time_millis() / 1000;
    constexpr std::string_view MARK = "AGY_ERROR:";
    if (const size_t at = line.find(MARK); at != std::string_view::npos) {
        std::string_view rest = line.substr(at + MARK.size());
        // On an all-blank rest the search gives npos, which min cuts to the length. In the next
        // line npos + 1 wraps to 0, so an empty text stays empty.
        rest.remove_prefix(std::min(rest.find_first_not_of("\t\n\f\r "), rest.size()));
        rest = rest.substr(0, rest.find_last_not_of("\t\n\f\r ") + 1);
        const AgyRateLimit parsed = agy_rate_limit_parse(rest, now);
        bits |= parsed.bits;
        reset = parsed.reset.value_or(0);
    }
    bits |= agy_failure_classes(line);
    // The free text is searched for a time only when the marked part gave none and the line is
    // classed as a usage failure; 0 stands for no time known.
    if (reset == 0 && (bits & AGY_CLASS_USAGE))
        reset = agy_reset_from_text(line, now).value_or(0);
    // Classes add up over the whole run, while a later nonzero reset time replaces the earlier
    // one.
    shared.flags.fetch_or(bits);
    if (reset != 0)
        shared.reset.store(reset);
}

void stderr_thread(std::shared_ptr<AgyChildShared> shared, platform::Fd err)
{
    std::string chunk(STDERR_LINE_CAP, '\0');
    std::string tail;
    std::string line;
    bool overlong = false;
    while (true) {
        auto got = platform::read_pipe_within(err.get(), std::span(chunk.data(), chunk.size()), PIPE_SLICE_MS);
        if (!got || (*got && **got == 0))
            break;
        if (!*got) {
            if (shared->stop.load())
                break;
            continue;
        }
        const std::string_view piece(chunk.data(), **got);
        for (size_t at = 0; at < piece.size();) {
            const size_t feed = piece.find('\n', at);
            const std::string_view part = piece.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
            // An overlong line is never parsed as a line, and the mark holds until its newline.
            // Its failure phrases are still found by the chunk scan below.
            if (line.size() + part.size() > STDERR_LINE_CAP)
                overlong = true;
            else
                line.append(part);
            if (feed == std::string_view::npos)
                break;
            if (!overlong)
                stderr_line(*shared, line);
            line.clear();
            overlong = false;
            at = feed + 1;
        }
        // A phrase cut by the chunk boundary is still found in the kept tail.
        const std::string scanned = tail + std::string(piece);
        shared->flags.fetch_or(agy_failure_classes(scanned));
        // With a full chunk, 32 + 4096 = 4128 bytes are scanned and the last 32 kept. A phrase
        // with more than 32 bytes before the cut is not found this way.
        tail = scanned.substr(scanned.size() > STDERR_TAIL ? scanned.size() - STDERR_TAIL : 0);
    }
    if (!overlong)
        stderr_line(*shared, line);
    // Set last, so a thread that sees it also sees the classes and reset time of the final line.
    shared->stderr_done.store(true);
}

void stdin_thread(std::shared_ptr<AgyChildShared> shared, platform::Fd in)
{
    while (true) {
        std::optional<std::string> item;
        {
            std::unique_lock guard(shared->lock);
            shared->wake.wait_for(guard, std::chrono::milliseconds(100),
                                  [&] { return shared->input.has_value() || shared->sender_gone || shared->stop.load(); });
            // Stop comes before the slot, so a waiting line is dropped on stop; sender_gone comes
            // after it, so a line already handed over is still written.
            if (shared->stop.load())
                return;
            if (shared->input) {
                item = std::move(shared->input);
                shared->input.reset();
                shared->wake.notify_all();
            } else if (shared->sender_gone) {
                return;
            }
        }
        if (!item)
            continue;
        // Written outside the lock, since a child that does not read could block here and would
        // otherwise hold up receive and stop. The text goes out as given, with no newline added.
        if (!platform::write_all(in.get(), *item)) {
            (void)push_event(*shared, {std::nullopt, AgyErrorCode::SessionEnded});
            return;
        }
    }
}

void supervisor(std::shared_ptr<AgyChildShared> shared, AgyLaunch launch)
{
    const auto finish = [&] {
        std::lock_guard guard(shared->lock);
        shared->finished = true;
        shared->wake.notify_all();
    };
    // A stop can arrive before this thread first runs; then no process is spawned at all.
    if (shared->stop.load()) {
        (void)push_event(*shared, {std::nullopt, AgyErrorCode::SessionEnded});
        finish();
        return;
    }
    platform::SpawnRequest request{.program = launch.program,
                                   .args = std::move(launch.args),
                                   .env = std::move(launch.env),
                                   .working_dir = launch.working_dir,
                                   .stdin_mode = platform::ChildStdin::Pipe};
    auto spawned = platform::spawn_child_piped(request);
    if (!spawned) {
        // No stderr thread will run to set this, so it is set here for whoever waits on it.
        shared->stderr_done.store(true);
        (void)push_event(*shared, {std::nullopt, AgyErrorCode::SpawnFailed});
        finish();
        return;
    }
    platform::ChildProcess child = std::move(*spawned);
    const uint32_t pid = child.pid;
    platform::assign_process_to_kill_job(pid);
    bool started = platform::thread_start_detached("agy-cli-stderr", STACK,
                                                   [shared, err = std::move(child.stderr_pipe)]() mutable {
                                                       stderr_thread(shared, std::move(err));
                                                   })
                       .has_value();
    // The && skips the remaining starts after one failure. Raising stop below then makes the wait
    // loop fall through to the kill.
    started = started && platform::thread_start_detached("agy-cli-stdout", STACK,
                                                         [shared, out = std::move(child.stdout_pipe)]() mutable {
                                                             stdout_thread(shared, std::move(out));
                                                         })
                             .has_value();
    started = started && platform::thread_start_detached("agy-cli-stdin", STACK,
                                                         [shared, in = std::move(child.stdin_pipe)]() mutable {
                                                             stdin_thread(shared, std::move(in));
                                                         })
                             .has_value();
    if (!started) {
        shared->stderr_done.store(true);
        shared->stop.store(true);
        (void)push_event(*shared, {std::nullopt, AgyErrorCode::SpawnFailed});
    }
    bool reaped = false;
    while (!shared->stop.load()) {
        {
            std::unique_lock guard(shared->lock);
            // Other notifications on the shared condition only recheck the predicate, so an exit
            // is noticed by the poll after about a second at most.
            shared->wake.wait_for(guard, std::chrono::seconds(1), [&] { return shared->stop.load(); });
        }
        if (shared->stop.load())
            break;
        if (auto exited = platform::child_try_wait(pid); exited && *exited) {
            reaped = true;
            break;
        }
    }
    // The whole tree ends, also when agy ended by itself: what it left running would hold its
    // output open and the turn would wait for an end that never comes.
    platform::kill_process_tree_by_pid(pid);
    // After a successful child_try_wait the exit status is already collected, so only the stop
    // path kills and waits here.
    if (!reaped) {
        platform::kill_process(pid); // a child that left its group ends too
        (void)platform::child_wait(pid);
    }
    platform::release_process_job_object(pid);
    // Comes after the cleanup, so cancel_signal_wait_finished returns true only once the tree has
    // been dealt with. The pipe threads may still be running then.
    finish();
}

} // namespace

std::vector<std::string> agy_child_env(const std::function<std::optional<std::string>(std::string_view)>& getenv,
                                       const std::vector<std::pair<std::string, std::optional<std::string>>>& overrides)
{
    std::vector<std::pair<std::string, std::string>> env;
    for (std::string_view name : COPIED_NAMES)
        if (auto value = getenv(name))
            env.emplace_back(std::string(name), std::move(*value));
    for (const auto& [name, value] : overrides) {
        // An override replaces the copied value, and one without a value removes it: HOME=/a with
        // HOME overridden by nullopt leaves no HOME. For a name given twice the last override
        // counts.
        std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
        if (value)
            env.emplace_back(name, *value);
    }
    std::vector<std::string> out;
    out.reserve(env.size());
    for (auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

std::vector<std::string> agy_child_args(std::string_view model, const std::optional<std::string>& effort,
                                        const std::optional<std::string>& conversation)
{
    std::vector<std::string> args = {"--input-format", "stream-json", "--output-format", "stream-json",
                                     "--disable-slash-commands", "--model", std::string(model)};
    if (effort) {
        args.push_back("--effort");
        args.push_back(*effort);
    }
    if (conversation) {
        args.push_back("--conversation");
        args.push_back(*conversation);
    }
    return args;
}

namespace {

struct LiveSignals {
    std::mutex lock;
    // Weak, so that being listed here does not keep a finished child's record alive.
    std::vector<std::weak_ptr<AgyChildShared>> entries;
};

LiveSignals& live_signals()
{
    static LiveSignals signals;
    return signals;
}

} // namespace

std::vector<std::shared_ptr<AgyChildShared>> cancel_signals_live()
{
    LiveSignals& signals = live_signals();
    const std::lock_guard guard(signals.lock);
    std::vector<std::shared_ptr<AgyChildShared>> live;
    // Locking each entry gives the caller shared ownership, so the records stay valid after the
    // registry's lock is released.
    for (const std::weak_ptr<AgyChildShared>& entry : signals.entries)
        if (std::shared_ptr<AgyChildShared> signal = entry.lock())
            live.push_back(std::move(signal));
    return live;
}

void cancel_signal_fire(AgyChildShared& signal)
{
    signal.stop.store(true);
    // Taking the lock between the store and the notify closes a gap: a waiter that has just found
    // stop unset is already asleep by the time the lock is free, and so is woken.
    const std::lock_guard guard(signal.lock);
    signal.wake.notify_all();
}

bool cancel_signal_wait_finished(AgyChildShared& signal, std::chrono::milliseconds limit)
{
    std::unique_lock guard(signal.lock);
    return signal.wake.wait_for(guard, limit, [&] { return signal.finished; });
}

std::unique_ptr<AgyChild> AgyChild::start(AgyLaunch launch)
{
    auto child = std::unique_ptr<AgyChild>(new AgyChild);
    child->m_shared = std::make_shared<AgyChildShared>();
    auto shared = child->m_shared;
    {
        LiveSignals& signals = live_signals();
        const std::lock_guard guard(signals.lock);
        std::erase_if(signals.entries, [](const std::weak_ptr<AgyChildShared>& entry) { return entry.expired(); });
        // Listed before the supervisor starts, so a cancel can also reach a child that is not
        // spawned yet.
        signals.entries.push_back(shared);
    }
    auto started = platform::thread_start_detached("agy-cli", STACK, [shared, launch = std::move(launch)]() mutable {
        supervisor(shared, std::move(launch));
    });
    // The caller gets a handle even now; the failure arrives as its first event. finished is set
    // here because no supervisor will do it.
    if (!started) {
        std::lock_guard guard(shared->lock);
        shared->events.push_back({std::nullopt, AgyErrorCode::SpawnFailed});
        shared->finished = true;
    }
    return child;
}

AgyChild::~AgyChild() { stop(); }

void AgyChild::stop()
{
    if (!m_shared)
        return;
    // Only signals and does not wait for the process to end; the detached threads hold the record
    // themselves. A second call, as from the destructor after an explicit stop, changes nothing
    // more.
    cancel_signal_fire(*m_shared);
    std::lock_guard guard(m_shared->lock);
    m_shared->receiver_gone = true;
    m_shared->sender_gone = true;
    m_shared->events.clear();
    m_shared->wake.notify_all();
}

std::optional<AgyChildEvent> AgyChild::receive(std::chrono::milliseconds wait)
{
    std::unique_lock guard(m_shared->lock);
    m_shared->wake.wait_for(guard, wait, [&] { return !m_shared->events.empty(); });
    // nullopt means only that nothing arrived in time; the end of the session is an event of its
    // own.
    if (m_shared->events.empty())
        return std::nullopt;
    AgyChildEvent event = std::move(m_shared->events.front());
    m_shared->events.pop_front();
    m_shared->wake.notify_all();
    return event;
}

bool AgyChild::send(std::string line)
{
    std::unique_lock guard(m_shared->lock);
    if (m_shared->stop.load() || m_shared->sender_gone)
        return false;
    // True means handed over, not written: a failed write shows up later as a SessionEnded event.
    m_shared->input = std::move(line);
    m_shared->wake.notify_all();
    return true;
}

} // namespace quarnel::agent::agy
