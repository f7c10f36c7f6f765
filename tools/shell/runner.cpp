/*
 * Watches a started child from the caller's thread while two reader threads fill one capture per
 * output stream. A polling loop runs until one of the RunEnd cases applies, and the switch after
 * it settles who keeps the process tree and the readers: they are released here, or they pass to
 * the job end watch with the captures attached to the job's sink. Either way the captured text is
 * collected last and returned in the outcome. The captures are shared with the reader threads,
 * which may outlive the call.
 */
#include "tools/shell/runner.h"

#include "platform/process_tree.h"
#include "tools/jobs/job_threads.h"
#include "tools/shell/output_capture.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace quarnel::tools {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Why the loop stopped. For Interrupted and TimedOut the tree has already been killed inside the
// loop; for the two Moved cases the child still runs and must be handed on.
enum class RunEnd { Exited, Interrupted, MovedOnRequest, MovedAtLimit, TimedOut };

std::optional<Clock::time_point> deadline_after(Clock::time_point start, uint64_t secs, uint32_t nanos)
{
    // Anything past a century counts as no limit; the sum would overflow the clock anyway.
    constexpr uint64_t LONGEST_SECS = 100ull * 365 * 24 * 3600;
    // Tested before the conversion to a signed count: UINT64_MAX, the default limit, would turn
    // into -1 s and give a deadline already in the past.
    if (secs > LONGEST_SECS)
        return std::nullopt;
    return start + std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
}

std::optional<Clock::time_point> deadline_moved(std::optional<Clock::time_point> deadline, Clock::duration by)
{
    if (!deadline)
        return std::nullopt;
    // Subtracts from the maximum instead of adding to the deadline, so the test itself cannot
    // overflow.
    if (*deadline > Clock::time_point::max() - by)
        return std::nullopt;
    return *deadline + by;
}

std::shared_ptr<OutputCapture> make_capture(std::string label, uint64_t cap, int pipe)
{
    auto capture = std::make_shared<OutputCapture>();
    capture->spill_label = std::move(label);
    // A cap of 0 means no cap, as everywhere at the tool boundary: the head keeps everything.
    capture->window_limit = cap == 0 ? UINT64_MAX : cap / 2;
    capture->capture_cap = cap;
    // Just the descriptor's number; the Fd moves to the reader thread afterwards, so the captures
    // must be made before the readers start.
    capture->capture_pipe = pipe;
    return capture;
}

ReaderThread start_reader(platform::Fd pipe, const std::shared_ptr<OutputCapture>& capture)
{
    ReaderThread reader;
    if (!pipe.valid()) {
        // No thread will run for a missing pipe, so nothing else would set this flag.
        reader.finished->store(true);
        return reader;
    }
    reader_register(pipe.get());
    // The thread holds its own references to the capture and the flag, because it may go on
    // reading for a background job after child_run_captured has returned.
    reader.thread = std::thread(
        [capture](platform::Fd owned, std::shared_ptr<std::atomic<bool>> finished) {
            output_reader_run(std::move(owned), capture, true);
            finished->store(true);
        },
        std::move(pipe), reader.finished);
    return reader;
}

} // namespace

JobSink foreground_job_register(const std::shared_ptr<JobTable>& table, std::string command, uint32_t pid,
                                std::optional<std::string> run_name)
{
    const uint32_t id = job_next_id(*table);
    return job_register(table, id, std::move(command), pid, true, std::move(run_name));
}

Result<CommandOutcome> child_run_captured(platform::ChildProcess child, const RunLimits& limits,
                                          const std::function<bool()>& cancelled,
                                          std::optional<HandoffConfig> handoff, const std::function<bool()>& paused,
                                          std::optional<std::string> run_name)
{
    if (!child.stderr_pipe.valid()) {
        child.stdout_pipe = platform::Fd();
        return std::unexpected(Error(ErrorKind::Io, "could not open the stderr of the child process"));
    }
    const uint32_t pid = child.pid;
    // The child leads its own group (platform::spawn_child_piped); recording it here too makes
    // its tree killable whether or not the caller did (duplicates go with the release).
    platform::assign_process_to_kill_job(pid);
    auto out = make_capture("out", limits.capture_cap, child.stdout_pipe.get());
    auto err = make_capture("err", limits.capture_cap, child.stderr_pipe.get());
    ReaderThreads readers;
    readers.push_back(start_reader(std::move(child.stdout_pipe), out));
    readers.push_back(start_reader(std::move(child.stderr_pipe), err));

    const bool may_hand_off = handoff && handoff->table && handoff->mode != HandoffMode::Never;
    const auto start = Clock::now();
    auto deadline = deadline_after(start, limits.time_limit_secs, limits.time_limit_nanos);
    auto last_poll = start;

    CommandOutcome outcome;
    outcome.run_name = run_name;
    RunEnd end;
    // The order of the checks decides ties: a child that has ended reports its exit even when the
    // limit passed in the same round, and cancellation goes before a hand-off.
    for (;;) {
        auto exited = platform::child_try_wait(pid);
        if (!exited) {
            platform::kill_child_tree_and_wait(child);
            readers_release(readers);
            return std::unexpected(
                Error(ErrorKind::Io, exited.error().message() + " (os error " + std::to_string(exited.error().os_code()) + ")",
                      exited.error().os_code()));
        }
        // The outer result says whether the wait worked, the inner optional whether the child has
        // ended. Exit code and signal are filled in here alone, so a killed or moved command has
        // neither.
        if (exited->has_value()) {
            child.reaped = true;
            outcome.exit_code = (*exited)->code;
            outcome.signal = (*exited)->signal;
            end = RunEnd::Exited;
            break;
        }
        if (cancelled && cancelled()) {
            platform::kill_child_tree_and_wait(child);
            end = RunEnd::Interrupted;
            break;
        }
        if (may_hand_off && handoff->poll && handoff->poll()) {
            end = RunEnd::MovedOnRequest;
            break;
        }
        const auto now = Clock::now();
        // A paused round moves the deadline by the time since the last poll: with 20 ms between
        // polls it moves 20 ms, and the time left stays the same.
        if (paused && deadline && paused())
            deadline = deadline_moved(deadline, now - last_poll);
        if (deadline && *deadline <= now) {
            if (may_hand_off && handoff->mode == HandoffMode::OnRequestOrLimit) {
                end = RunEnd::MovedAtLimit;
            } else {
                platform::kill_child_tree_and_wait(child);
                end = RunEnd::TimedOut;
            }
            break;
        }
        // Sleeps a hundredth of the time run so far, within 1 to 20 ms: 1 ms up to 100 ms of run
        // time, 5 ms at 500 ms, 20 ms from 2 s on. Short commands return quickly and long ones
        // cost few wakeups.
        auto sleep = std::clamp<Clock::duration>((now - start) / 100, 1ms, 20ms);
        if (deadline)
            sleep = std::min<Clock::duration>(sleep, std::max<Clock::duration>(*deadline - now, 1ms));
        std::this_thread::sleep_for(sleep);
        // The time from before the sleep, so that the sleep counts towards a pause seen in the
        // next round.
        last_poll = now;
    }
    const auto loop_end = Clock::now();

    switch (end) {
    case RunEnd::Exited:
        if (may_hand_off) {
            readers_wait(readers, 200ms);
            bool alive = platform::process_tree_alive(pid);
            // The grace time runs from the end of the loop, so whatever readers_wait used is
            // already taken off the 200 ms. Processes that are just shutting down do not become a
            // job.
            while (alive && Clock::now() < loop_end + 200ms) {
                std::this_thread::sleep_for(1ms);
                alive = platform::process_tree_alive(pid);
            }
            if (alive) {
                // What the command left running goes on as a job.
                JobSink sink = foreground_job_register(handoff->table, handoff->command, pid, run_name);
                output_capture_attach_job(*out, sink);
                output_capture_attach_job(*err, sink);
                outcome.job = std::pair{sink.id, pid};
                // No child is passed, since it was reaped in the loop; the readers go along to
                // keep collecting from the processes left behind. moved_to_background stays false,
                // which tells this case from a real hand-off.
                job_end_watch_start(std::move(sink), std::nullopt, std::move(readers));
            } else {
                readers_release(readers);
            }
        } else {
            readers_wait(readers, 200ms);
            platform::release_process_job_object(pid);
            readers_release(readers);
        }
        break;
    case RunEnd::MovedOnRequest:
    case RunEnd::MovedAtLimit: {
        JobSink sink = foreground_job_register(handoff->table, handoff->command, pid, run_name);
        output_capture_attach_job(*out, sink);
        output_capture_attach_job(*err, sink);
        outcome.job = std::pair{sink.id, pid};
        outcome.moved_to_background = true;
        // Together with moved_to_background this means that the limit moved the command; timed_out
        // alone means that the limit killed it.
        outcome.timed_out = end == RunEnd::MovedAtLimit;
        // Here the child goes along as well, because it still runs and has not been waited for.
        job_end_watch_start(std::move(sink), std::move(child), std::move(readers));
        break;
    }
    case RunEnd::Interrupted:
    case RunEnd::TimedOut:
        outcome.interrupted = end == RunEnd::Interrupted;
        outcome.timed_out = end == RunEnd::TimedOut;
        readers_wait(readers, 200ms);
        platform::release_process_job_object(pid);
        readers_release(readers);
        break;
    }

    FinishedCapture out_text = output_capture_finish(*out);
    FinishedCapture err_text = output_capture_finish(*err);
    // PowerShell can write its error stream as serialized XML behind this nine-character mark; the
    // text is decoded when it begins with the mark.
    if (err_text.text.size() >= 9 && err_text.text.starts_with("#< CLIXML"))
        err_text.text = clixml_decode(err_text.text);
    outcome.stdout_text = std::move(out_text.text);
    outcome.stderr_text = std::move(err_text.text);
    outcome.truncated = out_text.truncated || err_text.truncated;
    return outcome;
}

} // namespace quarnel::tools
