/*
 * Finds out which claude is installed, runs its update command, and words the results for the
 * person. Three paths lead to an update: a refusal of an outdated version, an explicit request,
 * and a once-a-day run. They share the version query, the run and, where a state directory is set,
 * a lock file that keeps processes from updating at once. The time of the last run is kept in that
 * directory and read back by the daily path, while updates that did not help are remembered in
 * memory. Failure messages of a turn are also completed here, with hints on signing in and on the
 * version.
 */
#include "accounts/claude/claude_update.h"

#include "accounts/claude/claude_answer.h"
#include "accounts/claude/dotted_version.h"
#include "accounts/claude/home.h"
#include "accounts/credentials/scrub_env.h"
#include "platform/captured_run_in.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/path_search.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "state/lang/phrases.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace quarnel::accounts {

namespace {

namespace fs = std::filesystem;

// In bytes; text_tail_collapsed may keep slightly less to avoid splitting a character.
constexpr size_t TEXT_TAIL = 300;
constexpr int64_t STAMP_PERIOD_S = 86400;

// Guards TRIED, which is shared by all connections of the process.
std::mutex TRIED_LOCK;
// The launch and required version of updates that did not help; the version is empty when the
// refusal named none. Entries are not removed, so they last as long as the process.
std::vector<std::pair<ClaudeLaunchSpec, std::string>> TRIED;

// Both parts must match: a refusal that asks for another version, or a claude launched
// differently, may still lead to an update.
bool tried(const ClaudeLaunchSpec& spec, const std::string& required)
{
    std::lock_guard guard(TRIED_LOCK);
    for (const auto& [known, version] : TRIED)
        if (version == required && claude_launch_spec_equal(known, spec))
            return true;
    return false;
}

void tried_add(const ClaudeLaunchSpec& spec, const std::string& required)
{
    std::lock_guard guard(TRIED_LOCK);
    TRIED.emplace_back(spec, required);
}

// Makes command output fit for one line of a message: keeps its end, where the final error usually
// stands, and turns each run of white space into one space.
std::string text_tail_collapsed(std::string_view text)
{
    if (text.size() > TEXT_TAIL) {
        size_t cut = text.size() - TEXT_TAIL;
        // Moves the cut forward to the start of a character. A 1000-byte text is cut at 700, or at
        // 701 to 703 if 700 falls inside a UTF-8 sequence.
        while (cut < text.size() && !text::utf8_is_char_boundary(text, cut))
            ++cut;
        text = text.substr(cut);
    }
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text::is_ascii_white_space(text[at]))
            ++at;
        const size_t start = at;
        while (at < text.size() && !text::is_ascii_white_space(text[at]))
            ++at;
        // Trailing white space leaves an empty word here, which must not add a space.
        if (at > start) {
            if (!out.empty())
                out += ' ';
            out.append(text.substr(start, at - start));
        }
    }
    return out;
}

// Builds a run of claude beside any session: the connection's program and arguments with one more
// word at the end, and an environment stripped of credentials.
platform::CapturedRequest side_command(const ClaudeSessionOptions& options, std::string_view last)
{
    platform::CapturedRequest request;
    request.program = options.launch.program;
    // The name is looked up on quarnel's own PATH; if it is not found there, it stays as
    // configured.
    if (std::optional<std::string> path = platform::env_var("PATH"))
        if (std::optional<std::string> found = platform::find_program_on_path(request.program, *path))
            request.program = std::move(*found);
    request.args = options.launch.args;
    request.args.emplace_back(last);
    std::vector<std::string> env = platform::process_environment();
    // Scrubbed before the launch's variables are added, so values the launch sets on purpose
    // survive.
    command_scrub_credential_env(env, {});
    for (const auto& [name, value] : options.launch.env) {
        // claude updates itself for every home alike.
        if (options.bridge && name == "CLAUDE_CONFIG_DIR")
            continue;
        // The "=" belongs to the prefix: replacing "PATH" must not erase "PATH_EXTRA". Old entries
        // go first, so that the variable appears once.
        const std::string head = name + "=";
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(head); });
        env.push_back(head + value);
    }
    request.env = std::move(env);
    return request;
}

std::string exit_text(const platform::ChildExit& exit) { return claude_exit_status_text(exit); }

} // namespace

ClaudeSessionOptions claude_session_options_from_settings(const ClaudeConnectionSettings& settings)
{
    // The connection's state_dir becomes stderr_dir, the directory in which this code keeps its
    // lock, log and stamp. The daily functions count on this when they check one and dereference
    // the other.
    return {settings.launch, settings.state_dir, settings.bridge};
}

// With a readable required version, found must reach it: 2.1.0 satisfies 2.0.9 and 2.1.0 itself.
// Without one, found must be strictly newer than the refused version. An unreadable found version
// never satisfies.
bool claude_version_satisfies(std::string_view found, std::string_view refused, std::string_view required)
{
    const auto f = version_parse_dotted(found);
    if (const auto r = version_parse_dotted(required))
        return f && *f >= *r;
    if (!f)
        return false;
    const auto old = version_parse_dotted(refused);
    // If the refused version is unreadable too, there is nothing to compare with, and a readable
    // found version is enough.
    return !old || *f > *old;
}

bool claude_version_below_minimum(std::string_view text)
{
    const auto v = version_parse_dotted(text);
    // Unreadable text does not count as below. CLAUDE_MIN_VERSION has to remain a readable dotted
    // version, because its parsed value is dereferenced directly.
    return v && *v < *version_parse_dotted(CLAUDE_MIN_VERSION);
}

bool claude_autoupdate_disabled_by_env()
{
    const std::optional<std::string> value = platform::env_var("DISABLE_AUTOUPDATER");
    // Unset, empty and "0" leave updates on; another value, even "false", turns them off.
    return value && !value->empty() && *value != "0";
}

// Runs claude and takes the first word of its standard output that looks like a version. The exit
// status is not consulted; the error is a sentence ready to be shown.
std::expected<std::string, std::string> claude_version_query(const ClaudeSessionOptions& options,
                                                             std::chrono::milliseconds limit)
{
    const std::string last = options.bridge ? "--version" : "version";
    platform::CapturedRequest request = side_command(options, last);
    request.max_bytes = 64 * 1024;
    request.timeout_ms = static_cast<uint32_t>(limit.count());
    const std::string shown = "`" + options.launch.program + " " + last + "`";
    auto ran = platform::run_child_captured_in(request);
    if (!ran)
        return std::unexpected(shown + " did not start: " + platform::error_system_text(ran.error()));
    if (ran->timed_out)
        return std::unexpected(shown + " said nothing final for " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
    const std::string out = text::utf8_lossy(ran->run.out);
    size_t at = 0;
    while (at < out.size()) {
        while (at < out.size() && text::is_ascii_white_space(out[at]))
            ++at;
        const size_t start = at;
        while (at < out.size() && !text::is_ascii_white_space(out[at]))
            ++at;
        const std::string_view word(out.data() + start, at - start);
        // Two dots are required, so that a stray number is not taken for a version: in "2.0.14
        // (Claude Code)" the first word is taken, while "2.0" would be passed over.
        if (!word.empty() && std::count(word.begin(), word.end(), '.') >= 2 && version_parse_dotted(word))
            return std::string(word);
    }
    return std::unexpected(shown + " named no version: " + text_tail_collapsed(text::trim_ascii_white_space(out)));
}

// Gives nothing if the directory, the file or the lock cannot be had, without telling which. The
// update stays locked for as long as the caller keeps the returned object.
std::optional<state::FileLock> claude_update_lock_take(const fs::path& dir, std::chrono::seconds wait)
{
    if (!platform::create_directories(dir, 0700))
        return std::nullopt;
    auto file = platform::open_read_write_create(dir / "update.lock");
    if (!file)
        return std::nullopt;
    auto lock = state::file_lock_wait(std::move(*file), "claude's update", uint64_t(wait.count()));
    if (!lock)
        return std::nullopt;
    return std::move(*lock);
}

// Runs the update command once and sorts its end into cancelled, timed out, succeeded or failed.
// Success here speaks of the exit alone; callers query the version to learn whether anything
// changed.
ClaudeUpdateRunOutcome claude_update_run(const ClaudeSessionOptions& options, std::chrono::seconds limit,
                                         const ClaudeCancelled& cancelled)
{
    platform::CapturedRequest request = side_command(options, "update");
    request.cancelled = cancelled;
    request.max_bytes = 1024 * 1024;
    request.timeout_ms = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    auto ran = platform::run_child_captured_in(request);
    if (!ran)
        return ClaudeUpdateFailed{"did not start: " + platform::error_system_text(ran.error())};
    // Standard output first and then standard error, so the order in which the lines were really
    // printed is lost.
    const std::string log = ran->run.out + ran->run.err;
    // Written before the outcome is looked at, so a cancelled or timed-out run leaves its log too.
    // The file is emptied first and holds just the latest run.
    if (options.stderr_dir && platform::create_directories(*options.stderr_dir, 0700))
        if (auto file = platform::open_read_write_create(*options.stderr_dir / "update.log")) {
            (void)platform::truncate_open_file(*file, 0);
            (void)platform::write_all(file->get(), log);
        }
    // Cancelling and the time limit are checked before the exit status, which for a stopped child
    // would read as an ordinary failure.
    if (ran->cancelled)
        return ClaudeUpdateCancelled{};
    if (ran->timed_out)
        return ClaudeUpdateTimedOut{limit};
    // A child ended by a signal does not count as success, whatever its code says.
    if (ran->run.exit.code == 0 && !ran->run.exit.signal)
        return ClaudeUpdateSucceeded{};
    const std::string_view trimmed = text::trim_ascii_white_space(log);
    if (trimmed.empty())
        return ClaudeUpdateFailed{"ended with " + exit_text(ran->run.exit)};
    return ClaudeUpdateFailed{"ended with " + exit_text(ran->run.exit) + ": " + text_tail_collapsed(trimmed)};
}

// The words continue a sentence that begins with the command, as in "`claude update` was stopped
// before it ended". Success has no text.
std::optional<std::string> claude_update_outcome_text(const ClaudeUpdateRunOutcome& outcome)
{
    if (const auto* out = std::get_if<ClaudeUpdateTimedOut>(&outcome))
        return "said nothing final for " + std::to_string(out->limit.count()) + " s";
    if (const auto* failed = std::get_if<ClaudeUpdateFailed>(&outcome))
        return failed->text;
    if (std::holds_alternative<ClaudeUpdateCancelled>(outcome))
        return "was stopped before it ended";
    return std::nullopt;
}

// For messages only: arguments are joined without quoting, and the real run takes its list from
// side_command.
std::string claude_update_command_text(const ClaudeSessionOptions& options)
{
    std::string text = options.launch.program;
    for (const std::string& arg : options.launch.args)
        text += " " + arg;
    return text + " update";
}

void claude_update_stamp_write(const fs::path& dir, std::chrono::system_clock::time_point now)
{
    (void)platform::create_directories(dir, 0700);
    // A clock set before 1970 is written as 0, since claude_update_due accepts no minus sign.
    const int64_t seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    if (auto file = platform::open_read_write_create(dir / "updated")) {
        (void)platform::truncate_open_file(*file, 0);
        (void)platform::write_all(file->get(), std::to_string(seconds) + "\n");
    }
}

// A missing or unreadable stamp means an update is due, so a damaged file cannot block updates.
bool claude_update_due(const fs::path& dir, std::chrono::system_clock::time_point now)
{
    std::optional<std::string> text = state::regular_file_read_no_follow(dir / "updated", 64);
    if (!text)
        return true;
    std::string_view digits = text::trim_ascii_white_space(*text);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return true;
    const int64_t stamp = std::stoll(std::string(digits));
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A stamp from the future, left by a clock that was set back, also counts as due. Otherwise a
    // full day must pass: with a stamp of 1000000, an update is not due at 1086399 and is due at
    // 1086400.
    return stamp > seconds || seconds - stamp >= STAMP_PERIOD_S;
}

// Looks for the cheapest way to a claude that meets the refusal: the one on disk may already do,
// another process may have updated it during the wait for the lock, and only then is the update
// run. Restarted means the first case, Updated the other two.
ClaudeUpdateAfterRefusal claude_update_after_refusal(const ClaudeSessionOptions& options, std::string_view installed,
                                                     const ClaudeRefusal& refusal, const ClaudeCancelled& cancelled)
{
    const std::string required = refusal.required.value_or("");
    // The refusal came from a running process, and the claude on disk may have been replaced since
    // that one started.
    auto found = claude_version_query(options);
    if (!found)
        return ClaudeUpdateFailed{found.error()};
    if (claude_version_satisfies(*found, installed, required))
        return ClaudeUpdateRestarted{*found};
    const std::string command = claude_update_command_text(options);
    // Without this memory, each refused turn would run the same fruitless update again.
    if (tried(options.launch, required))
        return ClaudeUpdateFailed{"`" + command + "` was run before and left claude " + *found};
    std::optional<state::FileLock> lock;
    if (options.stderr_dir) {
        // Tried in steps, so that the person's cancel also ends the wait for another run's lock.
        const auto end = std::chrono::steady_clock::now() + CLAUDE_UPDATE_LIMIT;
        while (!(lock = claude_update_lock_take(*options.stderr_dir, std::chrono::seconds(0))) &&
               !(cancelled && cancelled()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The wait above also ends on a cancel, so this is checked before anything is run.
    if (cancelled && cancelled())
        return ClaudeUpdateFailed{"`" + command + "` " + claude_update_outcome_text(ClaudeUpdateCancelled{}).value_or("")};
    // Asked again because the process that held the lock may have been updating claude meanwhile.
    found = claude_version_query(options);
    if (!found)
        return ClaudeUpdateFailed{found.error()};
    if (claude_version_satisfies(*found, installed, required))
        return ClaudeUpdateUpdated{*found};
    const ClaudeUpdateRunOutcome ran = claude_update_run(options, CLAUDE_UPDATE_LIMIT, cancelled);
    if (std::holds_alternative<ClaudeUpdateSucceeded>(ran)) {
        // Stamped so that the daily update counts this run as today's.
        if (options.stderr_dir)
            claude_update_stamp_write(*options.stderr_dir, std::chrono::system_clock::now());
        auto after = claude_version_query(options);
        if (!after)
            return ClaudeUpdateFailed{after.error()};
        // The command can end well and still leave too old a version, for instance when nothing
        // newer is offered. That is remembered as tried, like a failed run.
        if (!claude_version_satisfies(*after, installed, required)) {
            tried_add(options.launch, required);
            return ClaudeUpdateFailed{"`" + command + "` ran and left claude " + *after};
        }
        return ClaudeUpdateUpdated{*after};
    }
    // Failed and timed-out runs are remembered. A cancelled one is not, because it says nothing
    // about whether the update would help.
    if (!std::holds_alternative<ClaudeUpdateCancelled>(ran))
        tried_add(options.launch, required);
    return ClaudeUpdateFailed{"`" + command + "` " + claude_update_outcome_text(ran).value_or("")};
}

// The update on explicit request: it looks at neither the daily stamp, nor the memory of tried
// updates, nor DISABLE_AUTOUPDATER. The result is a success flag with a line in the person's
// language.
ClaudeUpdateNowOutcome claude_update_now(const ClaudeSessionOptions& options)
{
    const auto refused = [](std::string why) {
        return ClaudeUpdateNowOutcome{
            false, std::string(state::translate_claude_update_message_ui("claude was not updated: " + why).view())};
    };
    const auto before = claude_version_query(options);
    if (!before)
        return refused(before.error());
    std::optional<state::FileLock> lock;
    if (options.stderr_dir)
        lock = claude_update_lock_take(*options.stderr_dir, CLAUDE_UPDATE_LIMIT);
    const std::string command = claude_update_command_text(options);
    const ClaudeUpdateRunOutcome ran = claude_update_run(options, CLAUDE_UPDATE_LIMIT);
    if (!std::holds_alternative<ClaudeUpdateSucceeded>(ran))
        return refused("claude " + *before + ": `" + command + "` " + claude_update_outcome_text(ran).value_or(""));
    if (options.stderr_dir)
        claude_update_stamp_write(*options.stderr_dir, std::chrono::system_clock::now());
    // Read while the lock is still held, so that another quarnel's update cannot slip in between
    // the run and this version.
    const auto after = claude_version_query(options);
    lock.reset();
    if (!after)
        return refused(after.error());
    // Gives "claude 2.0.1 → 2.0.2: `claude update` ran", and with equal versions adds that there
    // is nothing newer; that still counts as success.
    const std::string line = "claude " + *before + " \xE2\x86\x92 " + *after + ": `" + command +
                             (*after == *before ? "` ran, there is nothing newer" : "` ran");
    return {true, std::string(state::translate_claude_update_message_ui(line).view())};
}

std::string claude_update_notice_text(const ClaudeSessionOptions& options, std::string_view installed,
                                      const ClaudeUpdateAfterRefusal& result, const ClaudeRefusal& refusal)
{
    const bool ru = state::lang_translates_now();
    // own_minimum is tested first because refused_versions fills in required in that case too, and
    // the reason would then wrongly name the model.
    const std::string why =
        refusal.own_minimum
            ? (ru ? "quarnel нужна версия " + std::string(CLAUDE_MIN_VERSION) + " или новее"
                  : "quarnel needs " + std::string(CLAUDE_MIN_VERSION) + " or newer")
        : refusal.required ? (ru ? "модель принимает версию " + *refusal.required + " или новее"
                                 : "the model takes " + *refusal.required + " or newer")
                           : std::string(ru ? "модель отказала старой версии" : "the model refused the old one");
    std::string found;
    std::string what;
    // A failed result would leave both texts empty; claude_turn_execute returns before asking for
    // a notice in that case.
    if (const auto* updated = std::get_if<ClaudeUpdateUpdated>(&result)) {
        found = updated->found;
        what = (ru ? "quarnel выполнил `" : "quarnel ran `") + claude_update_command_text(options) +
               "` \xE2\x80\x94 " + why + (ru ? "; запрос отправлен заново" : "; the request was sent again");
    } else if (const auto* restarted = std::get_if<ClaudeUpdateRestarted>(&result)) {
        found = restarted->found;
        what = ru ? "claude перезапущен, обновление не запускалось \xE2\x80\x94 на диске уже стояла новая версия, " + why +
                        "; запрос отправлен заново"
                  : "claude was restarted, no update run \xE2\x80\x94 the one on disk was newer already, " + why +
                        "; the request was sent again";
    }
    return "claude " + std::string(installed) + " \xE2\x86\x92 " + found + ": " + what;
}

// Completes an error before the person sees it. The order matters: a sign-in that changed on disk
// returns early and is not cached, and a sign-in failure is cached last, with its finished
// wording.
ClaudeError claude_failure_report(const ClaudeConnectionSettings& settings, ClaudeError error,
                                  const std::optional<std::vector<FileStamp>>& start)
{
    using C = ClaudeFailureClass;
    constexpr std::string_view OLDER = " is older than quarnel needs";
    if (error.failure == C::SignInNeeded && start &&
        claude_signin_changed_on_disk(claude_home_of(settings), settings.credentials, start))
        return {error.message + " (credentials refreshed on disk \xE2\x80\x94 retrying)", C::Unavailable};
    if (error.failure == C::SignInNeeded && settings.sign_in_command) {
        std::string text = error.message;
        // Claude's own advice is removed in both spellings and wherever it occurs, since the
        // configured command replaces it.
        for (std::string_view phrase : {"Please run /login", "please run /login"})
            for (size_t at; (at = text.find(phrase)) != std::string::npos;)
                text.erase(at, phrase.size());
        // Clears what the removal left at the end. "Not logged in · Please run /login" shrinks to
        // "Not logged in" before the new advice is added. The middle dot takes two bytes in UTF-8,
        // so both are erased together.
        while (text.ends_with("\xC2\xB7") || text.ends_with(' ') || text.ends_with('.'))
            text.erase(text.size() - (text.ends_with("\xC2\xB7") ? 2 : 1));
        error.message = text + " \xC2\xB7 sign in again: `" + *settings.sign_in_command + "`";
    }
    // The version hint is left out if the message already carries one, so that it is not said
    // twice.
    if ((error.failure == C::Failed || error.failure == C::TooOld) && settings.version_mode != 2 &&
        error.message.find(", checked against ") == std::string::npos && error.message.find(OLDER) == std::string::npos)
        if (std::optional<std::string> seen = claude_version_recorded()) {
            // Below the minimum, the hint advises an update. Otherwise the version is mentioned
            // only if it differs from the one quarnel was checked against.
            if (claude_version_below_minimum(*seen))
                error.message += " \xC2\xB7 claude " + *seen + " is older than quarnel needs (" +
                                 std::string(CLAUDE_MIN_VERSION) + "): `claude update`";
            else if (*seen != CLAUDE_CHECKED_VERSION)
                error.message += " \xC2\xB7 claude " + *seen + ", checked against " + std::string(CLAUDE_CHECKED_VERSION);
        }
    // Later turns get this error from the cache at the start of claude_turn_execute, without
    // starting claude.
    if (error.failure == C::SignInNeeded)
        claude_signin_cache_record(settings.launch, settings.account, error, settings.credentials);
    return error;
}

// The daily update itself. It gives way to whatever else is going on: a held lock, a token refresh
// or an unreadable version end it without a stamp, so it stays due and a later call tries again.
ClaudeAtRestOutcome claude_update_at_rest(const ClaudeSessionOptions& options, const std::optional<fs::path>& home,
                                          std::chrono::system_clock::time_point now, std::chrono::seconds limit,
                                          const ClaudeCancelled& cancelled)
{
    if (!options.stderr_dir || !claude_update_due(*options.stderr_dir, now))
        return ClaudeAtRestNothing{};
    const fs::path& dir = *options.stderr_dir;
    std::optional<state::FileLock> lock = claude_update_lock_take(dir, std::chrono::seconds(0));
    // Checked a second time under the lock, since another process may have updated and stamped
    // between the first check and the lock.
    if (!lock || !claude_update_due(dir, now))
        return ClaudeAtRestNothing{};
    // An update must not replace claude while it refreshes the home's sign-in.
    if (home) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        if (claude_token_expires_soon(*home, uint64_t(std::max<int64_t>(0, ms))) || claude_refresh_lock_held(*home))
            return ClaudeAtRestNothing{};
    }
    const auto before = claude_version_query(options);
    if (!before)
        return ClaudeAtRestNothing{};
    const ClaudeUpdateRunOutcome ran = claude_update_run(options, limit, cancelled);
    // A cancelled run is not stamped and stays due.
    if (std::holds_alternative<ClaudeUpdateCancelled>(ran))
        return ClaudeAtRestNothing{};
    // Stamped for failed and timed-out runs too, so that a broken update is tried once a day and
    // not at each opportunity.
    claude_update_stamp_write(dir, now);
    if (std::holds_alternative<ClaudeUpdateTimedOut>(ran))
        return ClaudeAtRestTimedOut{*before, limit};
    if (!std::holds_alternative<ClaudeUpdateSucceeded>(ran))
        return ClaudeAtRestNoChange{};
    const auto after = claude_version_query(options);
    if (!after || *after == *before)
        return ClaudeAtRestNoChange{};
    return ClaudeAtRestChanged{*before, *after};
}

// A changed version is always told. A timeout is told only after an answer, where the person was
// kept waiting; other outcomes stay silent.
std::optional<std::string> claude_update_at_rest_notice(const ClaudeSessionOptions& options,
                                                        const ClaudeAtRestOutcome& outcome, ClaudeDailyWhen when)
{
    const bool ru = state::lang_translates_now();
    const std::string command = claude_update_command_text(options);
    if (const auto* changed = std::get_if<ClaudeAtRestChanged>(&outcome)) {
        const bool rest = when == ClaudeDailyWhen::AtRest;
        const std::string what =
            ru ? std::string("quarnel выполнил `") + command + (rest ? "` в покое" : "` после ответа") +
                     ", как делает раз в сутки (`claude_code_update = \"off\"` это отключает)"
               : "quarnel ran `" + command + (rest ? "` at rest" : "` after the answer") +
                     ", as it does once a day (`claude_code_update = \"off\"` stops it)";
        return "claude " + changed->before + " \xE2\x86\x92 " + changed->after + ": " + what;
    }
    if (const auto* out = std::get_if<ClaudeAtRestTimedOut>(&outcome); out && when == ClaudeDailyWhen::AfterAnswer) {
        const std::string n = std::to_string(out->limit.count());
        return ru ? "claude " + out->before + ": `" + command + "` не закончился за " + n +
                        " с после ответа и остановлен; выполните `quarnel doctor claude-code --update`"
                  : "claude " + out->before + ": `" + command + "` did not end in " + n +
                        " s after the answer and was stopped; run `quarnel doctor claude-code --update`";
    }
    return std::nullopt;
}

// Gathers the conditions for a daily update. The state_dir check also guarantees that stderr_dir
// is set in the result, which the callers dereference without a test.
std::optional<ClaudeSessionOptions> claude_daily_update_options(const ClaudeConnectionSettings& settings,
                                                                state::ClaudeUpdate setting, bool some_succeeded)
{
    if (setting == state::ClaudeUpdate::Off || claude_autoupdate_disabled_by_env() || !some_succeeded ||
        !settings.state_dir)
        return std::nullopt;
    return claude_session_options_from_settings(settings);
}

std::optional<std::string> claude_update_ask_once(const fs::path& dir, state::ClaudeUpdate setting)
{
    if (setting != state::ClaudeUpdate::Unset)
        return std::nullopt;
    // The existence of this empty file is the whole memory of the question; deleting it makes
    // quarnel ask again.
    const fs::path asked = dir / "update.asked";
    std::error_code ec;
    if (fs::exists(asked, ec))
        return std::nullopt;
    (void)platform::create_directories(dir, 0700);
    // Asked only when the question is remembered, so that it never turns into a run unseen.
    auto file = platform::open_read_write_create(asked);
    if (!file)
        return std::nullopt;
    if (state::lang_translates_now())
        return std::string(
            "quarnel может поддерживать claude свежим: раз в сутки он выполнял бы `claude update` в покое и после "
            "ответа. Сейчас ничего не запускалось; со следующего дня обновление будет запускаться, если в "
            "settings.toml не указано claude_code_update = \"off\" (\"auto\" оставляет его и убирает этот вопрос)");
    return std::string(
        "quarnel can keep claude recent: it would run `claude update` once a day at rest and after an answer. "
        "Nothing ran now; from the next day it runs unless settings.toml says claude_code_update = \"off\" "
        "(\"auto\" keeps it and stops this question)");
}

// Asks when the first daily update would be due and the person has chosen no setting. The stamp
// written along with the question makes claude_update_due false for a day.
std::optional<std::string> claude_daily_update_question(const ClaudeConnectionSettings& settings,
                                                        state::ClaudeUpdate setting, bool some_succeeded)
{
    if (setting != state::ClaudeUpdate::Unset)
        return std::nullopt;
    const std::optional<ClaudeSessionOptions> options = claude_daily_update_options(settings, setting, some_succeeded);
    const auto now = std::chrono::system_clock::now();
    if (!options || !claude_update_due(*options->stderr_dir, now))
        return std::nullopt;
    std::optional<std::string> question = claude_update_ask_once(*options->stderr_dir, setting);
    if (question) // the person has a day to say "off" before the first run
        claude_update_stamp_write(*options->stderr_dir, now);
    return question;
}

std::optional<std::string> claude_daily_update(const ClaudeConnectionSettings& settings, state::ClaudeUpdate setting,
                                               bool some_succeeded, std::chrono::seconds limit, ClaudeDailyWhen when,
                                               const ClaudeCancelled& cancelled)
{
    // A call that asks the question returns here, so asking and updating never happen in the same
    // call.
    if (std::optional<std::string> question = claude_daily_update_question(settings, setting, some_succeeded))
        return question;
    const std::optional<ClaudeSessionOptions> options = claude_daily_update_options(settings, setting, some_succeeded);
    const auto now = std::chrono::system_clock::now();
    if (!options || !claude_update_due(*options->stderr_dir, now))
        return std::nullopt;
    // The same now is used for the check, the token test and the stamp, so a slow run is counted
    // from its start.
    return claude_update_at_rest_notice(
        *options, claude_update_at_rest(*options, claude_home_of(settings), now, limit, cancelled), when);
}

// Compares the version with the one last seen in this directory and stores the new one, so a
// change is told once.
std::optional<std::string> claude_seen_version_note(const fs::path& dir, std::string_view version)
{
    const std::optional<std::string> read = state::regular_file_read_no_follow(dir / "seen", 256);
    const std::string old(read ? text::trim_ascii_white_space(*read) : std::string_view());
    if (read && old == version)
        return std::nullopt;
    (void)platform::create_directories(dir, 0700);
    if (auto file = platform::open_read_write_create(dir / "seen")) {
        (void)platform::truncate_open_file(*file, 0);
        (void)platform::write_all(file->get(), std::string(version) + "\n");
    }
    // With no earlier version on record there is no change to tell; the version has just been
    // stored for next time.
    if (old.empty())
        return std::nullopt;
    // For example "claude 2.0.2 (was 2.0.1)", followed by the checked version when that is a
    // different one.
    std::string note = "claude " + std::string(version) + " (was " + old + ")";
    if (version != CLAUDE_CHECKED_VERSION)
        note += ", checked against " + std::string(CLAUDE_CHECKED_VERSION);
    return note;
}

ClaudeError claude_refused_again_wrap(ClaudeError error)
{
    // Other failures of the repeated exchange have nothing to do with the update and pass through
    // unchanged.
    if (error.failure != ClaudeFailureClass::TooOld)
        return error;
    return {error.message + " \xC2\xB7 refused again after the update: run `claude update` yourself",
            ClaudeFailureClass::TooOld};
}

} // namespace quarnel::accounts
