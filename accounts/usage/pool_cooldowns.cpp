// accounts/usage/pool_cooldowns.cpp: reading, merging and writing the pool-cooldowns file.
#include "accounts/usage/pool_cooldowns.h"

#include "accounts/usage/limit_registry.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <algorithm>

#include <array>
#include <limits>
#include <mutex>

namespace quarnel::accounts {
namespace {

// Keeps the pool-cooldowns file and the in-memory limit registry in step. Text is parsed into a
// CooldownFile, changed through the merge, forget and clear functions, and rendered back for an
// atomic replacement. pool_cooldowns_load feeds the file into the registry and installs its path;
// limits_clear and pool_cooldowns_forget_windows touch the file only once that path is set. Steps
// that rewrite the file take the in-process mutex first and the lock between processes second, and
// hold both from the read to the write.
constexpr auto KIND_WORDS = text::pack_texts([] {
    // The position of a word is the numeric value of its WindowKind: kind_of_word casts the index
    // and cooldown_kind_word indexes by the value, so the order here must follow the enum.
    return std::array<std::string_view, 4>{"key", "model", "silent", "busy"};
});
constexpr size_t COOLDOWNS_MAX_BYTES = 4u << 20;
// A step holds the lock for one read and one write of a small file.
constexpr uint64_t COOLDOWNS_LOCK_WAIT_SECONDS = 5;

std::optional<WindowKind> kind_of_word(std::string_view word)
{
    for (size_t i = 0; i < KIND_WORDS.size(); ++i)
        if (word == KIND_WORDS[i])
            return static_cast<WindowKind>(i);
    return std::nullopt;
}

// An unsigned decimal with an optional leading "+"; anything else, or an overflow, is none.
std::optional<uint64_t> parse_until(std::string_view field)
{
    if (field.starts_with('+'))
        field.remove_prefix(1);
    if (field.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checked before multiplying, so nothing wraps. With value 1844674407370955161, digit 5
        // still fits and gives the largest uint64_t, while digit 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string_view> split_tabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t from = 0;
    while (true) {
        const size_t tab = line.find('\t', from);
        // Empty fields are kept, since the number of fields decides the kind of record: a window
        // with an empty model still has four. An empty line gives one empty field.
        fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos)
            return fields;
        from = tab + 1;
    }
}

// The installed path, taken with the file mutex held by the caller.
std::optional<std::filesystem::path> installed_path_locked() { return pool_cooldowns_path_locked(); }

} // namespace

std::string_view cooldown_kind_word(WindowKind kind) { return KIND_WORDS[static_cast<uint8_t>(kind)]; }

void pool_cooldowns_merge_limit(CooldownFile& file, CooldownLimit limit)
{
    limit.scope = text::ascii_lower(limit.scope);
    for (CooldownLimit& old : file.limits)
        if (old.account == limit.account && text::ascii_equal_nocase(old.scope, limit.scope)) {
            // The list may have been filled by other code with mixed case, so the matching record
            // also takes over the lowercase scope.
            old.scope = std::move(limit.scope);
            // The later end wins, so merging an older record cannot shorten a cooldown.
            old.until = std::max(old.until, limit.until);
            return;
        }
    file.limits.push_back(std::move(limit));
}

void pool_cooldowns_merge_window(CooldownFile& file, CooldownWindow window)
{
    // Model names are compared byte for byte here, unlike the scopes of limits.
    for (CooldownWindow& old : file.windows)
        if (old.account == window.account && old.model == window.model && old.kind == window.kind) {
            old.until = std::max(old.until, window.until);
            return;
        }
    file.windows.push_back(std::move(window));
}

CooldownFile pool_cooldowns_parse(std::string_view text)
{
    CooldownFile file;
    while (!text.empty()) {
        // Without a newline `end` is npos and substr takes the rest, so an unfinished last line is
        // read too.
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::vector<std::string_view> fields = split_tabs(line);
        if (fields.size() < 2)
            continue;
        // Just four fields with a known last word make a window. Any other line of two or more
        // fields is tried as a limit.
        const std::optional<WindowKind> kind = fields.size() == 4 ? kind_of_word(fields[3]) : std::nullopt;
        // Tested before the time is parsed, because a key window has "-" there, which is no
        // number. The first field is not looked at, so a number in its place still gives a window
        // without end.
        if (kind == WindowKind::Key) {
            pool_cooldowns_merge_window(file, {std::string(fields[1]), std::string(fields[2]), WindowKind::Key,
                                               LIMIT_NO_END});
            continue;
        }
        const std::optional<uint64_t> until = parse_until(fields[0]);
        if (!until)
            continue;
        if (kind) {
            pool_cooldowns_merge_window(file, {std::string(fields[1]), std::string(fields[2]), *kind, *until});
            continue;
        }
        // A limit's scope is everything after the second tab.
        const size_t second_tab = fields[0].size() + 1 + fields[1].size();
        const std::string_view scope = second_tab < line.size() ? line.substr(second_tab + 1) : std::string_view();
        pool_cooldowns_merge_limit(file, {std::string(fields[1]), std::string(scope), *until});
    }
    return file;
}

CooldownFile pool_cooldowns_read(const std::filesystem::path& path)
{
    const Result<std::string> text = state::read_text_file(path.string(), COOLDOWNS_MAX_BYTES);
    return text ? pool_cooldowns_parse(*text) : CooldownFile{};
}

std::string pool_cooldowns_render(const CooldownFile& file, uint64_t now_s)
{
    std::string out;
    for (const CooldownLimit& limit : file.limits) {
        if (limit.until <= now_s)
            continue;
        out += std::to_string(limit.until) + "\t" + limit.account;
        if (!limit.scope.empty())
            out += "\t" + limit.scope;
        out += "\n";
    }
    for (const CooldownWindow& window : file.windows) {
        if (window.until <= now_s)
            continue;
        // The parser gives key windows LIMIT_NO_END whatever stands here, so the mark replaces a
        // number without meaning.
        out += window.kind == WindowKind::Key ? std::string("-") : std::to_string(window.until);
        out += "\t" + window.account + "\t" + window.model + "\t" + std::string(cooldown_kind_word(window.kind)) + "\n";
    }
    return out;
}

Result<void> pool_cooldowns_save(const CooldownFile& file, const std::filesystem::path& path, uint64_t now_s)
{
    std::error_code ignored;
    // A failure to create the directory is not reported here; the write that follows then fails
    // and its error reaches the caller.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ignored);
    return state::write_file_atomic(path, pool_cooldowns_render(file, now_s));
}

bool pool_cooldowns_write(const CooldownFile& file, const std::filesystem::path& path, uint64_t now_s)
{
    return pool_cooldowns_save(file, path, now_s).has_value();
}

state::FileLock pool_cooldowns_lock(const std::filesystem::path& path)
{
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    Result<state::FileLock> lock = state::data_lock_acquire(dir, "pool-cooldowns", COOLDOWNS_LOCK_WAIT_SECONDS);
    return lock ? std::move(*lock) : state::FileLock();
}

void pool_cooldowns_forget_windows(std::string_view account, std::optional<std::string_view> model)
{
    const std::lock_guard hold(pool_cooldowns_mutex());
    const std::optional<std::filesystem::path> path = installed_path_locked();
    if (!path)
        return;
    const state::FileLock processes_hold = pool_cooldowns_lock(*path);
    CooldownFile file = pool_cooldowns_read(*path);
    const size_t before = file.windows.size();
    std::erase_if(file.windows, [&](const CooldownWindow& window) {
        // The kind is not looked at, so key marks go as well. Windows of other models stay.
        return window.account == account && (window.model.empty() || (model && window.model == *model));
    });
    // Records whose time has passed stay until the next write that knows the time.
    if (file.windows.size() != before)
        (void)pool_cooldowns_write(file, *path, 0);
}

void pool_cooldowns_forget_keys(const std::vector<std::string>& accounts, const std::filesystem::path& data_dir)
{
    if (accounts.empty())
        return;
    const std::lock_guard hold(pool_cooldowns_mutex());
    // The path comes from the caller's directory, so this works before pool_cooldowns_load has
    // installed one.
    const std::filesystem::path path = data_dir / "pool-cooldowns";
    const state::FileLock processes_hold = pool_cooldowns_lock(path);
    CooldownFile file = pool_cooldowns_read(path);
    const size_t before = file.windows.size();
    std::erase_if(file.windows, [&](const CooldownWindow& window) {
        return window.kind == WindowKind::Key && std::ranges::find(accounts, window.account) != accounts.end();
    });
    // A time of 0 keeps records that have expired too, as this function is given no clock.
    if (file.windows.size() != before)
        (void)pool_cooldowns_write(file, path, 0);
}

void pool_cooldowns_load(const std::filesystem::path& state_dir, uint64_t now)
{
    const std::filesystem::path path = state_dir / "pool-cooldowns";
    const CooldownFile file = pool_cooldowns_read(path);
    for (const CooldownLimit& limit : file.limits) {
        if (limit.until <= now)
            continue;
        const std::optional<LimitEntry> entry = limit_registry_entry(limit.account);
        // A limit the registry already holds open for the same scope keeps its own end; the file
        // adds those that have no open record.
        const bool held = entry && std::any_of(entry->limits.begin(), entry->limits.end(), [&](const LimitRecord& r) {
                              return r.until > now && text::ascii_equal_nocase(r.scope, limit.scope);
                          });
        if (!held)
            limit_registry_record_hit(limit.account, limit.scope, limit.until, now);
    }
    limit_registry_sync_windows(file, now);
    // The mutex is taken after the registry calls and covers just the installation. On a first
    // load the hits replayed above are therefore recorded before a path is set.
    const std::lock_guard hold(pool_cooldowns_mutex());
    pool_cooldowns_path_locked() = path;
}

CooldownTarget cooldown_target_parse(std::optional<std::string_view> text)
{
    const std::string_view trimmed = text ? text::trim_unicode_white_space(*text) : std::string_view();
    if (trimmed.empty() || text::ascii_equal_nocase(trimmed, "all"))
        return {true, {}, std::nullopt};
    // "opus@work" names model "opus" on account "work". If either side is empty, as in "@work",
    // the whole trimmed text is taken as an account name.
    if (const size_t at = trimmed.find('@'); at != std::string_view::npos) {
        const std::string_view model = text::trim_unicode_white_space(trimmed.substr(0, at));
        const std::string_view account = text::trim_unicode_white_space(trimmed.substr(at + 1));
        if (!model.empty() && !account.empty())
            return {false, std::string(account), std::string(model)};
    }
    return {false, std::string(trimmed), std::nullopt};
}

size_t pool_cooldowns_clear(CooldownFile& file, const CooldownTarget& target, bool with_keys, uint64_t now)
{
    size_t open = 0;
    // The scope is not compared: naming a model on an account still removes all of that account's
    // limits.
    std::erase_if(file.limits, [&](const CooldownLimit& limit) {
        const bool gone = target.all || limit.account == target.account;
        // Adds 1 for a removed record that is still open; expired ones are removed without being
        // counted.
        open += gone && limit.until > now;
        return gone;
    });
    std::string model;
    if (target.model) {
        std::string_view m = *target.model;
        // A model may come with a prefix before " · ", and the windows are compared with the part
        // after the last one. The separator is 4 bytes long: two blanks and a two-byte dot.
        if (const size_t dot = m.rfind(" \xC2\xB7 "); dot != std::string_view::npos)
            m = m.substr(dot + 4);
        model = std::string(text::trim_unicode_white_space(m));
    }
    std::erase_if(file.windows, [&](const CooldownWindow& window) {
        if (window.kind == WindowKind::Key && !with_keys)
            return false;
        bool gone = target.all;
        // A window without a model covers all models, so it goes even when the target names one.
        if (!gone && window.account == target.account)
            gone = !target.model || window.model.empty() || text::ascii_equal_nocase(window.model, model);
        open += gone && window.until > now;
        return gone;
    });
    return open;
}

size_t limits_clear(std::optional<std::string_view> text, uint64_t now)
{
    const CooldownTarget target = cooldown_target_parse(text);
    // The registry is cleared before the file mutex is taken, and the file follows as a second
    // step.
    const size_t in_registry =
        limit_registry_clear_limits(target.all ? std::nullopt : std::optional<std::string_view>(target.account),
                                    target.model ? std::optional<std::string_view>(*target.model) : std::nullopt);
    size_t in_file = 0;
    const std::lock_guard hold(pool_cooldowns_mutex());
    if (const std::optional<std::filesystem::path> path = pool_cooldowns_path_locked()) {
        const state::FileLock processes_hold = pool_cooldowns_lock(*path);
        CooldownFile file = pool_cooldowns_read(*path);
        in_file = pool_cooldowns_clear(file, target, false, now);
        // The file is rewritten when an open record went. This write knows the time, so it leaves
        // out expired records as well.
        if (in_file != 0)
            (void)pool_cooldowns_write(file, *path, now);
    }
    // The same record can be in both places, so a sum would count it twice.
    return std::max(in_registry, in_file);
}

} // namespace quarnel::accounts
