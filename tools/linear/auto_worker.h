// tools/linear/auto_worker.h: Linear auto: a session's sink that hands consented updates of its
// attached issue to the "linear-auto" worker thread (started on first use), the worker's
// safety rules (never twice, no completion without a confirmed start, nothing after a revoke,
// one write at a time in the process, an unknown outcome blocks the issue for good), and the
// write-back itself: the issue moved to a started or completed state of its team, then one
// comment. Any thread submits; the reporter is called on the worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <filesystem>

#include "tools/linear/client.h"

namespace quarnel::tools::linear {

enum class LinearAutoKind : uint8_t { Start, Completion };

// One update as the UI's consent sends it.
struct LinearAutoIntent {
    LinearAutoKind kind = LinearAutoKind::Start;
    std::string issue;   // the issue as the event names it
    std::string session; // the sending session's key
    bool completion = false;
    std::string consented_session, consented_issue;
    uint64_t serial = 0;
    std::shared_ptr<std::atomic<bool>> cancel; // raised when the person revokes
};

enum class LinearAutoResult : uint8_t { Done, Unknown, NotSent, Refused, Failed };

struct LinearAutoReport {
    LinearAutoResult result = LinearAutoResult::NotSent;
    std::string message; // Refused and Failed
    bool written = false; // the state update reached Linear, though the event did not end done
    std::string consented_session, consented_issue;
    uint64_t serial = 0;
    LinearAutoKind kind = LinearAutoKind::Start;
};
using LinearAutoReporter = std::function<void(LinearAutoReport)>;

class LinearAutoSink;
// `directory` (absolute, else every submit is refused) holds the worker's "linear-auto-intents".
std::shared_ptr<LinearAutoSink> linear_auto_sink_new(std::optional<std::string> directory,
                                                     std::shared_ptr<LinearClient> client, LinearAutoReporter reporter);
// Queues the intent, starting the worker on first use; "Linear auto worker is unavailable."
// when it cannot (no absolute directory, no thread, a worker that ended).
Result<void> linear_auto_submit(LinearAutoSink& sink, LinearAutoIntent intent);

// The outcome of one write-back.
struct WriteOutcome {
    enum class Kind : uint8_t { Failed, NotMovable, NoMatchingState, SeveralStates, Changed, Refused, Uncertain, Done };
    Kind kind = Kind::Failed;
    std::string text; // the message, the state type or the step
    bool moved = false; // this run's state update reached Linear, whatever came after it
};
// Moves the issue to the kind's target state type and posts the kind's comment, each write at
// most once; a 429 leaves its moment in `directory`. `protection_lost` is set when that failed.
WriteOutcome linear_writeback_run(LinearClient& client, LinearAutoKind kind, std::string_view reference,
                                  std::string_view issue_id, const std::shared_ptr<std::atomic<bool>>& revoke,
                                  const std::filesystem::path& directory, bool& protection_lost);

// The revoke flag of a consent's update, by its serial and kind: the UI raises it, the queued
// intent reads it. The completion has its own, so that releasing the consent at the goal's end
// withdraws an unsent start and never the completion queued just before.
std::shared_ptr<std::atomic<bool>> linear_auto_cancel_flag(uint64_t serial, LinearAutoKind kind);
// An intent as the UI sends it to the session worker ("start" or "completion", then the issue,
// the session and the consented session and issue, one a line) and read back; none when broken.
std::string linear_auto_intent_text(const LinearAutoIntent& intent);
std::optional<LinearAutoIntent> linear_auto_intent_read(std::string_view text, uint64_t serial);

// The person's line for a report.
std::string linear_auto_report_text(const LinearAutoReport& report);

} // namespace quarnel::tools::linear
