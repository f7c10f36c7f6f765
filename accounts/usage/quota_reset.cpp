// accounts/usage/quota_reset.cpp: the banked-reset state files.
#include "accounts/usage/quota_reset.h"

#include <array>

#include "accounts/capability/identities.h"
#include "accounts/usage/window_scope.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/flock.h"
#include "state/fs/text_file.h"
#include "text/ascii.h"
#include "text/hex.h"
#include "text/number.h"
#include "text/white_space.h"

namespace quarnel::accounts {

namespace {

constexpr size_t QUOTA_STATE_MAX_BYTES = 65536;

std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

bool is_key_word(std::string_view word)
{
    if (word.size() != 32)
        return false;
    for (const char c : word)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

std::string quota_key(std::string_view bytes)
{
    const std::array<uint8_t, 64> digest = blake2b_512(bytes);
    return text::hex_encode(std::span<const uint8_t>(digest.data(), 16));
}

std::filesystem::path quota_reset_state_path(const std::filesystem::path& dir, const QuotaResetRequest& request)
{
    if (request.identity && !request.identity->empty())
        return dir / ("quota-reset-p-" + quota_key(*request.identity));
    return dir / ("quota-reset-a-" + quota_key(request.account));
}

std::string quota_reset_state_text(const QuotaResetState& state)
{
    std::string line = "reset1 " + std::to_string(state.time) + " " + std::to_string(int(state.state));
    for (const std::string& key : state.exhausted)
        line += " " + key;
    return quota_key(line) + "\n" + line;
}

std::optional<QuotaResetState> quota_reset_state_parse(std::string_view text)
{
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = text.substr(newline + 1);
    if (text.substr(0, newline) != quota_key(line))
        return std::nullopt;
    const std::vector<std::string_view> words = words_of(line);
    if (words.size() < 3 || words[0] != "reset1" || words[2].size() != 1 || words[2][0] < '0' || words[2][0] > '2')
        return std::nullopt;
    const std::optional<uint64_t> time = text::parse_u64(words[1], text::LeadingPlus::refused);
    if (!time)
        return std::nullopt;
    QuotaResetState state;
    state.time = *time;
    state.state = static_cast<QuotaResetStateKind>(words[2][0] - '0');
    for (size_t i = 3; i < words.size(); ++i) {
        if (!is_key_word(words[i]))
            return std::nullopt;
        state.exhausted.emplace(words[i]);
    }
    if (state.state != QuotaResetStateKind::Nothing && state.exhausted.empty())
        return std::nullopt;
    return state;
}

QuotaWindowsSeen quota_reset_windows_update(QuotaResetState& state, const UsageSnapshot& snapshot,
                                            std::string_view model, uint64_t now)
{
    QuotaWindowsSeen seen;
    std::set<std::string> noted;
    for (const UsageWindow& window : snapshot.windows) {
        const std::string_view label = text::trim_unicode_white_space(window.label);
        if (window.kind != UsageWindowKind::W || label.empty() || window.utilization > 1000 ||
            !limit_scope_covers_model(snapshot.account, window.label, model))
            continue;
        seen.covering = true;
        const std::string key = quota_key(text::ascii_lower(label));
        if (window.utilization < QUOTA_EXHAUSTED_PERMILLE) {
            if (!window.has_reset || window.reset_at > now)
                state.exhausted.erase(key);
            continue;
        }
        noted.insert(key);
        if (!window.has_reset || window.reset_at > now + QUOTA_RESET_SOON_S)
            seen.exhausted_a_while = true;
    }
    state.exhausted.insert(noted.begin(), noted.end());
    if (state.exhausted.empty())
        state.state = QuotaResetStateKind::Nothing;
    return seen;
}

Result<void> quota_reset_state_write(const QuotaResetState& state, const std::filesystem::path& path)
{
    const std::string content = quota_reset_state_text(state);
    platform::Fd file = QUARNEL_TRY(platform::open_read_write_create(path));
    QUARNEL_TRY(platform::write_all(file.get(), content)); // at the start: the file was opened, not emptied
    QUARNEL_TRY(platform::truncate_open_file(file, content.size()));
    return platform::sync_file(file);
}

Result<QuotaResetDecision> quota_reset_check(const std::filesystem::path& dir, const UsageSnapshot& snapshot,
                                             const QuotaResetRequest& request, uint64_t now)
{
    const bool with_identity = request.identity && !request.identity->empty();
    const bool automatic = request.automatic && with_identity;
    if (!request.notify && !automatic)
        return QuotaResetNothing{};
    if (request.account.empty() || account_label_key(request.model).empty() || snapshot.account != request.account)
        return QuotaResetNothing{};
    if (snapshot.read_at == 0 || snapshot.read_at > now || now - snapshot.read_at > QUOTA_RESET_READING_MAX_AGE_S)
        return QuotaResetNothing{};

    QUARNEL_TRY(platform::create_directories(dir, 0700));
    platform::Fd lock_file = QUARNEL_TRY(platform::open_read_write_create(dir / QUOTA_RESET_LOCK_NAME));
    const platform::LockTry locked = QUARNEL_TRY(platform::try_lock_exclusive(lock_file));
    if (locked == platform::LockTry::Busy)
        return QuotaResetNothing{}; // the next reading tries again
    state::FileLock lock(std::move(lock_file));

    const std::filesystem::path path = quota_reset_state_path(dir, request);
    QuotaResetState state;
    if (Result<std::string> text = state::read_text_file(path.string(), QUOTA_STATE_MAX_BYTES)) {
        state = quota_reset_state_parse(*text).value_or(QuotaResetState{});
    } else if (text.error().kind() != ErrorKind::NotFound) {
        return std::unexpected(text.error());
    }
    if (snapshot.read_at <= state.time)
        return QuotaResetNothing{};
    const QuotaWindowsSeen seen = quota_reset_windows_update(state, snapshot, request.model, now);
    if (!seen.covering)
        return QuotaResetNothing{};
    state.time = now;
    const QuotaResetStateKind before = state.state;
    const bool none_held = snapshot.resets_held ? *snapshot.resets_held == 0
                                                : (request.known_count_only || !request.notify);
    if (seen.exhausted_a_while && !none_held) {
        if (automatic)
            state.state = QuotaResetStateKind::Applying;
        else if (state.state == QuotaResetStateKind::Nothing)
            state.state = QuotaResetStateKind::Told;
    }
    QUARNEL_TRY(quota_reset_state_write(state, path));
    if (state.state == QuotaResetStateKind::Applying && before != QuotaResetStateKind::Applying)
        return QuotaResetApply{state, path, request.model, request.account, std::move(lock)};
    if (state.state == QuotaResetStateKind::Told && before != QuotaResetStateKind::Told)
        return QuotaResetNotify{};
    return QuotaResetNothing{};
}

} // namespace quarnel::accounts
