// accounts/claude/claude_update.h: the installed claude's version (`claude --version`, under a
// time limit) and its update (`claude update` under update.lock, with a log and a daily stamp),
// as a turn runs it when claude was refused as too old; any thread (the tried list under its
// lock). The doctor command's checks call claude_version_query and claude_update_run too.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/claude/claude_child.h"
#include "accounts/claude/home_locks.h"
#include "state/fs/file_lock.h"
#include "state/settings/settings.h"

namespace quarnel::accounts {

inline constexpr std::string_view CLAUDE_CHECKED_VERSION = "2.1.283";
inline constexpr auto CLAUDE_UPDATE_LIMIT = std::chrono::seconds(600);
// `claude --version` never holds update.lock longer than this.
inline constexpr auto CLAUDE_VERSION_LIMIT = std::chrono::seconds(30);

// What a side command of claude needs of its connection.
struct ClaudeSessionOptions {
    ClaudeLaunchSpec launch;
    std::optional<std::filesystem::path> stderr_dir;
    bool bridge = true;
};
ClaudeSessionOptions claude_session_options_from_settings(const ClaudeConnectionSettings& settings);

// found >= required when required reads; else found > refused (true when refused does not read).
bool claude_version_satisfies(std::string_view found, std::string_view refused, std::string_view required);
bool claude_version_below_minimum(std::string_view text);

// The version word claude prints, or the one line saying why there is none.
std::expected<std::string, std::string> claude_version_query(const ClaudeSessionOptions& options,
                                                             std::chrono::milliseconds limit = CLAUDE_VERSION_LIMIT);

// The exclusive lock of D/update.lock, waiting at most `wait`; none when it cannot be had.
std::optional<state::FileLock> claude_update_lock_take(const std::filesystem::path& dir, std::chrono::seconds wait);

struct ClaudeUpdateSucceeded {};
struct ClaudeUpdateTimedOut {
    std::chrono::seconds limit;
};
struct ClaudeUpdateFailed {
    std::string text;
};
struct ClaudeUpdateCancelled {};
using ClaudeUpdateRunOutcome =
    std::variant<ClaudeUpdateSucceeded, ClaudeUpdateTimedOut, ClaudeUpdateFailed, ClaudeUpdateCancelled>;
// Whether the person stopped what waits on claude (empty: nobody can).
using ClaudeCancelled = std::function<bool()>;
// Runs `claude update` with its output in D/update.log; a cancel ends it within 50 ms.
ClaudeUpdateRunOutcome claude_update_run(const ClaudeSessionOptions& options, std::chrono::seconds limit,
                                         const ClaudeCancelled& cancelled = {});
std::optional<std::string> claude_update_outcome_text(const ClaudeUpdateRunOutcome& outcome);
// "claude update" as the person would type it.
std::string claude_update_command_text(const ClaudeSessionOptions& options);

void claude_update_stamp_write(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);
bool claude_update_due(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

// Why a turn wants a newer claude.
struct ClaudeRefusal {
    bool own_minimum = false;      // this program's minimum, else the model service
    std::optional<std::string> required;
};
struct ClaudeUpdateRestarted {
    std::string found;
};
struct ClaudeUpdateUpdated {
    std::string found;
};
using ClaudeUpdateAfterRefusal = std::variant<ClaudeUpdateRestarted, ClaudeUpdateUpdated, ClaudeUpdateFailed>;
ClaudeUpdateAfterRefusal claude_update_after_refusal(const ClaudeSessionOptions& options, std::string_view installed,
                                                     const ClaudeRefusal& refusal, const ClaudeCancelled& cancelled);
// "claude OLD → NEW: WHAT" for a Restarted or Updated result.
std::string claude_update_notice_text(const ClaudeSessionOptions& options, std::string_view installed,
                                      const ClaudeUpdateAfterRefusal& result, const ClaudeRefusal& refusal);
// A TooOld error of the retry: "ERROR · refused again after the update: run `claude update` yourself".
ClaudeError claude_refused_again_wrap(ClaudeError error);

// The update the person asks for by name, whatever the setting and the daily stamp: the version
// before, `claude update` under update.lock (waited for up to 600 s, run without it when it
// cannot be had), the stamp, the version after. `ok` only when the update ran and both versions
// were read; `text` is the one line to print, in the UI language.
struct ClaudeUpdateNowOutcome {
    bool ok = false;
    std::string text;
};
ClaudeUpdateNowOutcome claude_update_now(const ClaudeSessionOptions& options);

// Every failure of an exchange with claude (a turn's, a probe's) as the person reads it: a sign-in
// failure after the home's sign-in changed since `start` says a retry is coming; otherwise sign-in
// advice and version advice are added, and a sign-in failure is recorded in the sign-in cache, so
// that the next turn or probe of that launch fails at once without starting claude.
ClaudeError claude_failure_report(const ClaudeConnectionSettings& settings, ClaudeError error,
                                  const std::optional<std::vector<FileStamp>>& start = std::nullopt);

// The daily update of claude, at rest or after a one-shot answer: nothing when the day is not
// due, another process holds update.lock, the home's token is near its end or being refreshed,
// or the version before cannot be read.
struct ClaudeAtRestNothing {};
struct ClaudeAtRestNoChange {};
struct ClaudeAtRestChanged {
    std::string before;
    std::string after;
};
struct ClaudeAtRestTimedOut {
    std::string before;
    std::chrono::seconds limit;
};
using ClaudeAtRestOutcome =
    std::variant<ClaudeAtRestNothing, ClaudeAtRestNoChange, ClaudeAtRestChanged, ClaudeAtRestTimedOut>;
// A cancelled run is Nothing, with no stamp.
ClaudeAtRestOutcome claude_update_at_rest(const ClaudeSessionOptions& options,
                                          const std::optional<std::filesystem::path>& home,
                                          std::chrono::system_clock::time_point now, std::chrono::seconds limit,
                                          const ClaudeCancelled& cancelled = {});
inline constexpr auto CLAUDE_ONESHOT_UPDATE_LIMIT = std::chrono::seconds(60);
enum class ClaudeDailyWhen : uint8_t { AtRest, AfterAnswer };
// The one line the person is told of a daily run; none for the silent outcomes.
std::optional<std::string> claude_update_at_rest_notice(const ClaudeSessionOptions& options,
                                                        const ClaudeAtRestOutcome& outcome, ClaudeDailyWhen when);

// What the daily run needs of a connection: none when the setting is "off", the person's
// DISABLE_AUTOUPDATER is set, no exchange has succeeded yet or there is no state directory.
std::optional<ClaudeSessionOptions> claude_daily_update_options(const ClaudeConnectionSettings& settings,
                                                                state::ClaudeUpdate setting, bool some_succeeded);

// With claude_code_update unset the person is asked once before anything runs by itself: the
// first time the day is due the question is returned (and remembered in D/update.asked) instead
// of a run; after that the setting decides (unset counts as auto).
std::optional<std::string> claude_update_ask_once(const std::filesystem::path& dir, state::ClaudeUpdate setting);

// The question when the day's run is due and the person has not been asked yet (the day is then
// stamped, so that nothing runs before the next one); none otherwise. Quick: two file looks.
std::optional<std::string> claude_daily_update_question(const ClaudeConnectionSettings& settings,
                                                        state::ClaudeUpdate setting, bool some_succeeded);

// The daily run as the program's two callers take it: the question, or the run and its line.
std::optional<std::string> claude_daily_update(const ClaudeConnectionSettings& settings, state::ClaudeUpdate setting,
                                               bool some_succeeded, std::chrono::seconds limit, ClaudeDailyWhen when,
                                               const ClaudeCancelled& cancelled = {});

// D/seen holds the last claude version the person was told of: a version that differs from it is
// written there and named ("claude V (was OLD)", with the version checked against unless it is
// that one); the first version ever seen is only written.
std::optional<std::string> claude_seen_version_note(const std::filesystem::path& dir, std::string_view version);

// True when the person's environment asks that claude not be updated automatically.
bool claude_autoupdate_disabled_by_env();

} // namespace quarnel::accounts
