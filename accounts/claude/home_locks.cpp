/*
 * Answers two questions about a Claude Code home: whether its sign-in is usable and whether
 * someone is refreshing it. File stamps tie the two halves together: a cached sign-in failure
 * counts only while the stamps of its credential files stay as they were when it was recorded. The
 * cache is one process-wide list under SIGNIN_LOCK, shared by the functions that record, look up
 * and forget failures. The lock functions keep no memory of their own and work from the disk,
 * sweeping abandoned locks before they judge or take one.
 */
#include "accounts/claude/home_locks.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"
#include "text/number.h"
#include "text/white_space.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace quarnel::accounts {

namespace {

namespace fs = std::filesystem;

// 60 seconds in nanoseconds, the unit of modified_ns and the wall clock it is compared with.
constexpr int64_t STALE_AFTER_NS = 60'000'000'000;
// Five minutes in milliseconds, the unit of now_ms.
constexpr uint64_t EXPIRY_MARGIN_MS = 300'000;
// 1,048,576 bytes, the limit handed to the reader for .credentials.json.
constexpr size_t HOME_CREDENTIALS_MAX_BYTES = 1u << 20;
constexpr size_t OWNER_MAX_BYTES = 4096;

// The first two names lie side by side in the home, the owner record next to its lock. The third
// is a directory that holds its owner record inside.
constexpr std::string_view OAUTH_LOCK = ".oauth_refresh.lock";
constexpr std::string_view OAUTH_OWNER = ".oauth_refresh.lock.owner";
constexpr std::string_view OWN_LOCK = ".quarnel-refresh.lock";

// The lock lies beside the home, not in it. A trailing slash has to go first: "/h/.claude/"
// becomes "/h/.claude" and then "/h/.claude.lock", where plain appending would give
// "/h/.claude/.lock".
fs::path sibling_lock(const fs::path& home)
{
    fs::path trimmed = home;
    if (!trimmed.has_filename())
        trimmed = trimmed.parent_path();
    return trimmed.string() + ".lock";
}

// Links are not followed, so a link whose target is gone still counts as present and can be
// removed.
bool path_present(const fs::path& path) { return platform::path_facts(path, platform::FollowLinks::No).has_value(); }

// A path that cannot be examined is not stale, nor is one dated in the future, so a clock set back
// does not free a lock early. An age of exactly 60 seconds is stale.
bool stale(const fs::path& path)
{
    auto facts = platform::path_facts(path, platform::FollowLinks::No);
    if (!facts)
        return false;
    const int64_t now = platform::wall_clock_ns();
    return facts->modified_ns <= now && now - facts->modified_ns >= STALE_AFTER_NS;
}

// A record that cannot be read and one that cannot be understood both give none; callers then go
// by the age of the lock.
std::optional<uint32_t> owner_of(const fs::path& path)
{
    std::optional<std::string> text = state::regular_file_read_no_follow(path, OWNER_MAX_BYTES);
    if (!text)
        return std::nullopt;
    return claude_owner_record_read(*text);
}

// An owner that is 0 or a process that no longer exists has left its lock behind.
bool abandoned(std::optional<uint32_t> owner) { return owner && (*owner == 0 || platform::process_is_gone(*owner)); }

void remove_file_quiet(const fs::path& path) { (void)platform::remove_file(path); }

std::optional<std::string> credentials_text(const fs::path& home)
{
    return state::regular_file_read_no_follow(home / ".credentials.json", HOME_CREDENTIALS_MAX_BYTES);
}

// The non-empty string member of claudeAiOauth.
bool oauth_string_present(std::string_view oauth, std::string_view key)
{
    auto value = json_object_get_string_raw(oauth, key);
    return value && !value->body.empty();
}

// Tries a whole number first and a floating one second. 1.7e12 written as a float gives
// 1700000000000, while 0.5 truncates to 0 and counts as no expiry, as zero and negative values do.
std::optional<uint64_t> expires_at_ms(std::string_view oauth)
{
    auto raw = json_object_get_raw(oauth, "expiresAt");
    if (!raw || !*raw)
        return std::nullopt;
    json::JsonReader reader(**raw);
    if (auto whole = json::json_read_i64(reader); whole && reader.at_end()) {
        if (*whole <= 0)
            return std::nullopt;
        return static_cast<uint64_t>(*whole);
    }
    json::JsonReader again(**raw);
    auto number = json::json_read_f64(again);
    // Written as a negated comparison so that NaN is turned away too.
    if (!number || !(*number > 0))
        return std::nullopt;
    // The literal rounds to 2^64 as a double. Converting a value that large to uint64_t is
    // undefined, so it is capped before the cast.
    if (*number >= 18446744073709551615.0)
        return UINT64_MAX;
    const auto whole = static_cast<uint64_t>(*number);
    if (whole == 0)
        return std::nullopt;
    return whole;
}

// One launch known to be signed out. stamps runs parallel to credentials, in the same order, and
// holds their state at the time of recording.
struct SigninEntry {
    ClaudeLaunchSpec spec;
    std::string account;
    ClaudeError error;
    std::vector<fs::path> credentials;
    std::vector<FileStamp> stamps;
};

// Guards SIGNIN_CACHE. entry_fresh examines files while the caller holds it.
std::mutex SIGNIN_LOCK;
std::vector<SigninEntry> SIGNIN_CACHE;

bool entry_fresh(const SigninEntry& entry)
{
    // An entry without credential files has nothing that could change, so it stays fresh until it
    // is replaced or forgotten.
    return entry.credentials.empty() || file_stamps_of(entry.credentials) == entry.stamps;
}

} // namespace

bool claude_launch_spec_equal(const ClaudeLaunchSpec& a, const ClaudeLaunchSpec& b)
{
    // Normalising works on the text alone, without touching the disk: "/usr/bin/../bin/claude"
    // equals "/usr/bin/claude", but a link does not equal its target. The order of arguments and
    // of environment pairs counts.
    return fs::path(a.program).lexically_normal() == fs::path(b.program).lexically_normal() && a.args == b.args &&
           a.env == b.env;
}

std::optional<fs::path> claude_config_dir_from_env(const ClaudeLaunchSpec& spec, const std::vector<fs::path>& credentials)
{
    // The first pair of that name decides, even with an empty value, and the credential paths are
    // then not looked at.
    for (const auto& [name, value] : spec.env)
        if (name == "CLAUDE_CONFIG_DIR")
            return fs::path(value);
    for (const fs::path& path : credentials)
        if (path.filename() == ".credentials.json")
            return path.parent_path();
    return std::nullopt;
}

std::vector<FileStamp> file_stamps_of(const std::vector<fs::path>& paths)
{
    std::vector<FileStamp> stamps;
    stamps.reserve(paths.size());
    for (const fs::path& path : paths) {
        // Links are followed so that a change to the file behind a linked credential path shows in
        // the stamp. A missing file gets the default stamp, which makes its appearing or vanishing
        // a change as well.
        auto facts = platform::path_facts(path, platform::FollowLinks::Yes);
        if (!facts)
            stamps.push_back({});
        else
            stamps.push_back({true, facts->modified_ns, facts->size});
    }
    return stamps;
}

bool claude_token_expires_soon(const fs::path& home, uint64_t now_ms)
{
    std::optional<std::string> text = credentials_text(home);
    if (!text)
        return false;
    auto oauth = json_object_get_raw(*text, "claudeAiOauth");
    // Without a refresh token the answer is false whatever the expiry says.
    if (!oauth || !*oauth || json_raw_kind(**oauth) != '{' || !oauth_string_present(**oauth, "refreshToken"))
        return false;
    const std::optional<uint64_t> expiry = expires_at_ms(**oauth);
    if (!expiry)
        return false;
    // Stops at the maximum instead of wrapping round. With now_ms 1,000,000, soon is 1,300,000: an
    // expiry of 1,300,000 is soon, one of 1,300,001 is not.
    const uint64_t soon = now_ms > UINT64_MAX - EXPIRY_MARGIN_MS ? UINT64_MAX : now_ms + EXPIRY_MARGIN_MS;
    return soon >= *expiry;
}

bool claude_signin_changed_on_disk(const std::optional<fs::path>& home, const std::vector<fs::path>& credentials,
                                   const std::optional<std::vector<FileStamp>>& start)
{
    // Without a starting stamp there is nothing to compare with, so the answer is false. The
    // credential text is read only once the stamps differ.
    if (!start || credentials.empty() || file_stamps_of(credentials) == *start || !home)
        return false;
    std::optional<std::string> text = credentials_text(*home);
    if (!text)
        return false;
    // A change alone is not enough: both tokens must be there, so a sign-out or a half-filled file
    // does not pass as a new sign-in.
    auto oauth = json_object_get_raw(*text, "claudeAiOauth");
    return oauth && *oauth && json_raw_kind(**oauth) == '{' && oauth_string_present(**oauth, "accessToken") &&
           oauth_string_present(**oauth, "refreshToken");
}

// Accepts both record forms: "4242" with surrounding white space and {"pid": 4242} each give 4242.
// Zero is returned as a value, since the sweep reads it as an abandoned lock.
std::optional<uint32_t> claude_owner_record_read(std::string_view text)
{
    const std::string_view trimmed = text::trim_ascii_white_space(text);
    if (trimmed.starts_with('{')) {
        auto raw = json_object_get_raw(trimmed, "pid");
        if (!raw || !*raw)
            return std::nullopt;
        json::JsonReader reader(**raw);
        auto pid = json::json_read_i64(reader);
        // at_end turns away a number with something after it. The range is checked before the
        // cast, which would otherwise cut a larger value down to some other process id.
        if (!pid || !reader.at_end() || *pid < 0 || *pid > int64_t(UINT32_MAX))
            return std::nullopt;
        return static_cast<uint32_t>(*pid);
    }
    const std::optional<uint64_t> value = text::parse_u64(trimmed, text::LeadingPlus::allowed);
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

void claude_lock_path_remove(const fs::path& path)
{
    platform::remove_tree(path);
    // Whatever the tree removal leaves standing is tried once more as a single file.
    if (path_present(path))
        remove_file_quiet(path);
}

void claude_refresh_locks_sweep(const fs::path& home)
{
    const fs::path lock = home / OAUTH_LOCK;
    const fs::path owner_file = home / OAUTH_OWNER;
    const fs::path sibling = sibling_lock(home);
    // Read once before anything is removed: the owner file may be deleted below, while the verdict
    // on its owner is still needed for the sibling lock.
    const std::optional<uint32_t> owner = owner_of(owner_file);
    const bool left = abandoned(owner);
    if (path_present(lock)) {
        // A readable owner that is still running protects this lock whatever its age. Age decides
        // only when there is no readable owner.
        if (left || (!owner && stale(lock))) {
            claude_lock_path_remove(lock);
            remove_file_quiet(owner_file);
            // The sibling lock goes together with the abandoned refresh lock, even when it is
            // still young.
            if (path_present(sibling))
                claude_lock_path_remove(sibling);
        }
    } else if (path_present(owner_file) && (left || stale(owner_file))) {
        remove_file_quiet(owner_file);
    }
    // No owner record is read for the sibling, so the verdict on the refresh lock's owner or its
    // own age decides.
    if (path_present(sibling) && (left || stale(sibling)))
        claude_lock_path_remove(sibling);
    const fs::path own = home / OWN_LOCK;
    if (path_present(own)) {
        const std::optional<uint32_t> own_owner = owner_of(own / "owner");
        // A holder of this program's lock never needs it for a minute: one that old was left.
        if (abandoned(own_owner) || stale(own))
            claude_lock_path_remove(own);
    }
}

bool claude_refresh_lock_held(const fs::path& home)
{
    // Asking also cleans up: locks of dead owners are removed first, so they do not count as held.
    claude_refresh_locks_sweep(home);
    return path_present(home / OAUTH_LOCK) || path_present(sibling_lock(home));
}

std::optional<fs::path> claude_own_refresh_lock_take(const fs::path& home)
{
    claude_refresh_locks_sweep(home);
    (void)platform::create_directories(home, 0700);
    const fs::path own = home / OWN_LOCK;
    // Creating the directory is both the test and the taking, so of two processes only one
    // succeeds. Any other failure to create it also gives none.
    if (!platform::create_directory(own, 0700))
        return std::nullopt;
    // The record is best effort. Without it the lock still holds, but a sweep can then free it
    // only by age. A sweep that comes between the two steps finds no owner and a young directory,
    // and leaves it.
    if (auto file = platform::create_new_file(own / "owner", 0600))
        (void)platform::write_all(file->get(), std::to_string(platform::process_id()));
    return own;
}

void claude_refresh_lock_wait(const std::optional<fs::path>& home, std::chrono::milliseconds limit)
{
    if (!home)
        return;
    // The steady clock keeps the wait right when the wall clock is changed. Running out of time is
    // not reported, so a caller that needs the lock free must ask again.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (claude_refresh_lock_held(*home) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

void claude_signin_cache_record(const ClaudeLaunchSpec& spec, std::string account, ClaudeError error,
                                std::vector<fs::path> credentials)
{
    SigninEntry entry{spec, std::move(account), std::move(error), std::move(credentials), {}};
    // Stamps are taken from the entry because the parameter has been moved from, and before the
    // lock so that this file access does not hold up other threads.
    entry.stamps = file_stamps_of(entry.credentials);
    std::lock_guard guard(SIGNIN_LOCK);
    // A mark without launch settings stands for its account alone.
    std::erase_if(SIGNIN_CACHE, [&](const SigninEntry& old) {
        // With a program, equal launch settings replace the old entry whatever its account.
        // Without one, only another mark of the same account is replaced.
        return spec.program.empty() ? old.spec.program.empty() && old.account == entry.account
                                    : claude_launch_spec_equal(old.spec, spec);
    });
    SIGNIN_CACHE.push_back(std::move(entry));
}

std::optional<ClaudeError> claude_signin_cache_lookup(const ClaudeLaunchSpec& spec)
{
    std::lock_guard guard(SIGNIN_LOCK);
    for (auto it = SIGNIN_CACHE.begin(); it != SIGNIN_CACHE.end(); ++it) {
        if (!claude_launch_spec_equal(it->spec, spec))
            continue;
        if (entry_fresh(*it))
            return it->error;
        // The erase invalidates the iterator, so the function returns at once.
        SIGNIN_CACHE.erase(it);
        return std::nullopt;
    }
    return std::nullopt;
}

// True only for the call that removes the stale entry; asking again gives false.
// claude_signin_cache_lookup removes stale entries too, so after it this function no longer sees
// the change.
bool claude_signin_cache_check(const ClaudeLaunchSpec& spec)
{
    std::lock_guard guard(SIGNIN_LOCK);
    for (auto it = SIGNIN_CACHE.begin(); it != SIGNIN_CACHE.end(); ++it) {
        if (!claude_launch_spec_equal(it->spec, spec))
            continue;
        if (entry_fresh(*it))
            return false;
        SIGNIN_CACHE.erase(it);
        return true;
    }
    return false;
}

bool claude_signin_cache_fresh(std::string_view account) { return claude_signin_cache_error(account).has_value(); }

std::optional<ClaudeError> claude_signin_cache_error(std::string_view account)
{
    std::lock_guard guard(SIGNIN_LOCK);
    // Stale entries are passed over but kept, so that claude_signin_cache_check can still report
    // them.
    for (const SigninEntry& entry : SIGNIN_CACHE)
        if (entry.account == account && entry_fresh(entry))
            return entry.error;
    return std::nullopt;
}

std::vector<std::string> claude_signin_cache_accounts()
{
    std::lock_guard guard(SIGNIN_LOCK);
    std::vector<std::string> names;
    // Names come in order of recording. Recording a launch again moves its entry to the end, and
    // with it possibly the place of its account.
    for (const SigninEntry& entry : SIGNIN_CACHE)
        if (entry_fresh(entry) && std::find(names.begin(), names.end(), entry.account) == names.end())
            names.push_back(entry.account);
    return names;
}

void claude_signin_cache_forget(std::string_view account)
{
    std::lock_guard guard(SIGNIN_LOCK);
    // Goes by account name alone, so entries of real launches and marks without launch settings
    // both disappear.
    std::erase_if(SIGNIN_CACHE, [&](const SigninEntry& entry) { return entry.account == account; });
}

} // namespace quarnel::accounts
