// accounts/usage/usage_share.cpp: the shared usage files and their claims.
#include "accounts/usage/usage_share.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "accounts/usage/usage_cache.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/flock.h"
#include "state/fs/text_file.h"
#include "text/number.h"
#include "text/utf8.h"

namespace quarnel::accounts {

namespace {

// Lets several processes share one reading per account, through a usage file that holds the last
// line and a claim file whose lock chooses who refreshes. A caller first asks to wait: it gets
// either another process's line or the word to refresh, with the lock if it could be had. After
// refreshing it writes the line and only then drops the lock, so that waiters who take the claim
// next find the new reading. Failure to lock does not stop a refresh; it only loses the
// coordination. The counter here numbers the claims taken by this process.
std::atomic<uint64_t> g_claim_sequence{0};

// Capitals are left out on purpose of the rule: "A" becomes "%41" and "a" stays "a", so the two
// get different files even where file names ignore case.
bool escape_keeps(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

std::optional<std::filesystem::path> usage_file_path(const std::filesystem::path& dir, std::string_view account,
                                                     std::string_view extension)
{
    // An empty account would give a file named by its extension alone, so it has no path, and the
    // callers treat that as nothing to share.
    if (account.empty())
        return std::nullopt;
    return dir / (usage_share_escape(account) + std::string(extension));
}

// The first field of the line that begins "t=".
std::optional<uint64_t> line_time(std::string_view line)
{
    size_t start = 0;
    // The bound includes the line's end so that an empty last field is still visited; after the
    // last field start becomes size + 1 and the loop ends.
    while (start <= line.size()) {
        const size_t end = std::min(line.find('\t', start), line.size());
        const std::string_view field = line.substr(start, end - start);
        if (field.starts_with("t="))
            return text::parse_u64(field.substr(2), text::LeadingPlus::allowed);
        start = end + 1;
    }
    return std::nullopt;
}

// A busy or failed claim yields claimed = false and an empty guard: the caller still refreshes,
// but holds no lock. Only a taken claim moves its lock out.
UsageRefreshHere refresh_here(uint64_t time, UsageClaim claim)
{
    UsageRefreshHere here;
    here.time = time;
    if (UsageClaimed* taken = std::get_if<UsageClaimed>(&claim)) {
        here.claimed = true;
        here.lock = std::move(taken->lock);
    }
    return here;
}

} // namespace

std::string usage_share_escape(std::string_view account)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : account) {
        const auto byte = static_cast<unsigned char>(c);
        // The percent sign is itself escaped, as "%25", so two different accounts cannot share a
        // name. A slash becomes "%2F" and a dot "%2E", which keeps the name a single path
        // component with no dot of its own.
        if (escape_keeps(byte)) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
    return out;
}

std::optional<std::filesystem::path> usage_share_path(const std::filesystem::path& dir, std::string_view account)
{
    return usage_file_path(dir, account, ".usage");
}

std::optional<std::filesystem::path> usage_claim_path(const std::filesystem::path& dir, std::string_view account)
{
    return usage_file_path(dir, account, ".claim");
}

std::optional<std::string> usage_share_read(const std::filesystem::path& dir, std::string_view account, uint64_t now,
                                            uint64_t max_age_s)
{
    const std::optional<std::filesystem::path> path = usage_share_path(dir, account);
    if (!path)
        return std::nullopt;
    const Result<std::string> content = state::read_text_file(path->string(), USAGE_SHARE_MAX_BYTES);
    // A whole file ends in a line break, so one cut short is refused, as is text that is not valid
    // UTF-8.
    if (!content || !text::utf8_is_valid(*content) || !content->ends_with('\n'))
        return std::nullopt;
    const std::optional<std::string_view> line = split_usage_marker(*content).usage_line;
    if (!line)
        return std::nullopt;
    const std::optional<uint64_t> stamped = line_time(*line);
    if (!stamped)
        return std::nullopt;
    // The addition is capped so that it cannot wrap when now is close to the largest value.
    const uint64_t ahead_limit = now > UINT64_MAX - USAGE_SHARE_FUTURE_SECONDS ? UINT64_MAX : now + USAGE_SHARE_FUTURE_SECONDS;
    // A stamp slightly ahead, from a clock that differs, counts as age 0. With now 1000, a stamp
    // of 1050 is accepted and 1061 refused. With a maximum age of 60, a stamp of 940 is already
    // too old.
    const uint64_t age = now > *stamped ? now - *stamped : 0;
    if (*stamped > ahead_limit || age >= max_age_s)
        return std::nullopt;
    return std::string(USAGE_MARKER) + std::string(*line);
}

UsageClaim usage_claim_try(const std::filesystem::path& dir, std::string_view account, uint64_t now)
{
    const std::optional<std::filesystem::path> path = usage_claim_path(dir, account);
    if (!path || !platform::create_directories(dir, 0700))
        return UsageClaimFailed{};
    Result<platform::Fd> file = platform::open_read_write_create(*path);
    if (!file)
        return UsageClaimFailed{};
    const Result<platform::LockTry> locked = platform::try_lock_exclusive(*file);
    // Being unable to lock is kept apart from Busy, because waiting helps only when another holder
    // will let go.
    if (!locked || *locked == platform::LockTry::NotSupported)
        return UsageClaimFailed{};
    if (*locked == platform::LockTry::Busy)
        return UsageClaimBusy{};
    const uint64_t sequence = g_claim_sequence.fetch_add(1) + 1;
    const std::string line = "t=" + std::to_string(now) + "\tp=" + std::to_string(platform::process_id()) + "." +
                             std::to_string(sequence) + "\n";
    // The content is only a note for a person looking; the lock is what counts.
    if (platform::truncate_open_file(*file, 0))
        (void)platform::write_all(file->get(), line);
    // The guard takes over the open file, and with it the lock.
    return UsageClaimed{state::FileLock(std::move(*file))};
}

UsageShareWait usage_share_wait(const std::filesystem::path& dir, std::string_view account, uint64_t now,
                                uint64_t max_age_s)
{
    // A maximum age of 0 accepts no shared line, since even age 0 is refused, so waiting would be
    // pointless. The claim is tried once and the refresh goes ahead even if it is busy.
    if (max_age_s == 0)
        return refresh_here(now, usage_claim_try(dir, account, now));
    if (std::optional<std::string> shared = usage_share_read(dir, account, now, max_age_s))
        return UsageShared{std::move(*shared)};
    uint64_t elapsed_ms = 0;
    for (;;) {
        // Time moves on by the sleeps counted so far rather than by the clock: after 1500 ms it is
        // now + 1.
        const uint64_t at = now + elapsed_ms / 1000;
        UsageClaim claim = usage_claim_try(dir, account, at);
        // The loop ends when the claim is taken, cannot be had, or is still busy after 100 sleeps
        // of 100 ms. In the last two cases the caller refreshes without a lock.
        if (!std::holds_alternative<UsageClaimBusy>(claim) || elapsed_ms >= USAGE_CLAIM_WAIT_SECONDS * 1000) {
            // Another process may have published between the first look and the claim.
            if (std::optional<std::string> shared = usage_share_read(dir, account, at, max_age_s))
                return UsageShared{std::move(*shared)}; // a claim just taken is released here
            return refresh_here(at, std::move(claim));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(USAGE_CLAIM_POLL_MS));
        elapsed_ms += USAGE_CLAIM_POLL_MS;
        // Looking again before the next try lets a waiter return as soon as the line is published,
        // without needing the claim.
        if (std::optional<std::string> shared = usage_share_read(dir, account, now + elapsed_ms / 1000, max_age_s))
            return UsageShared{std::move(*shared)};
    }
}

Result<void> usage_share_write(const std::filesystem::path& dir, std::string_view account,
                               std::string_view fresh_line, uint64_t time)
{
    const std::optional<std::filesystem::path> path = usage_share_path(dir, account);
    // An account with no path has nowhere to publish, which counts as success.
    if (!path)
        return {};
    QUARNEL_TRY(platform::create_directories(dir, 0700));
    std::string content = std::string(USAGE_MARKER) + "\tt=" + std::to_string(time);
    size_t start = 0;
    while (start < fresh_line.size()) {
        const size_t end = std::min(fresh_line.find('\t', start), fresh_line.size());
        const std::string_view field = fresh_line.substr(start, end - start);
        // Only fields with these one-letter keys are carried over. A "t=" in the fresh line is
        // dropped, so the stamp written above is the only time in the file.
        if (field.size() >= 2 && field[1] == '=' && std::string_view("kmprsw").find(field[0]) != std::string_view::npos)
            content += "\t" + std::string(field);
        start = end + 1;
    }
    content += "\n";
    std::filesystem::path temporary = *path;
    // The extension is replaced, so "a.usage" is written through "a.123.tmp" by process 123, and
    // two processes do not write into the same temporary file. It stays in the same directory,
    // which a rename needs.
    temporary.replace_extension(std::to_string(platform::process_id()) + ".tmp");
    const auto written = [&]() -> Result<void> {
        platform::Fd file = QUARNEL_TRY(platform::open_read_write_create(temporary));
        // A temporary file left by an earlier run with the same process id may be longer than the
        // new content, so it is emptied first.
        QUARNEL_TRY(platform::truncate_open_file(file, 0));
        QUARNEL_TRY(platform::write_all(file.get(), content));
        return platform::rename_replace(temporary, *path);
    }();
    // Whichever step failed, the temporary file is removed and the first error is returned; a
    // failure to remove it is ignored.
    if (!written)
        (void)platform::remove_file(temporary);
    return written;
}

} // namespace quarnel::accounts
