// accounts/usage/limit_registry.cpp: the in-memory limit registry and the file steps of its
// recordings.
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/limit_registry_store.h"

#include "accounts/usage/backend_usability.h"

#include "accounts/usage/pool_cooldowns.h"
#include "accounts/usage/window_scope.h"
#include "ai/effort.h"
#include "text/ascii.h"

#include <algorithm>

namespace quarnel::accounts {
namespace {

// Keeps one entry per account in a mutex-guarded table and answers how far a model is limited
// there. Recording a limit or a window changes the table under the registry mutex, releases it,
// and then runs a file step that takes the file mutex, reads the shared file, merges and writes
// it. Windows also flow back from the file into the table, whereas limits are pushed out and not
// read back here. Usage and rate readings stay in memory, where they feed the queries and remove
// older limit records they contradict. Queries return copies, so no caller keeps a reference into
// the table.
constexpr uint64_t BUSY_SECONDS = 60;
constexpr uint64_t MODEL_SECONDS = 1800;
constexpr uint64_t SILENT_SECONDS = 1800;
// A usage window that came without a reset time counts for this long after its reading.
constexpr uint64_t UNRESET_WINDOW_SECONDS = 3600;

uint64_t until_add(uint64_t a, uint64_t b) { return b > LIMIT_NO_END - a ? LIMIT_NO_END : a + b; }
// A time ahead of `now` counts as age 0; the plain difference would wrap and make a fresh reading
// look ancient.
uint64_t age(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// The caller holds the registry mutex. The pointer is good until an entry is next added, since the
// vector may then move its elements.
LimitEntry* find_locked(std::vector<LimitEntry>& entries, std::string_view account)
{
    for (LimitEntry& entry : entries)
        if (entry.account == account)
            return &entry;
    return nullptr;
}

LimitEntry& find_or_create_locked(std::vector<LimitEntry>& entries, std::string_view account)
{
    if (LimitEntry* entry = find_locked(entries, account))
        return *entry;
    LimitEntry& entry = entries.emplace_back();
    entry.account = std::string(account);
    return entry;
}

// A reading past its reset says nothing about current use. One without a reset does not expire
// here and applies until it is replaced. When either the model's key or the stored label is empty
// the two cannot be told apart, so the reading applies.
bool rate_applies(const LimitEntry& entry, std::string_view model, uint64_t now)
{
    if (!entry.rate || (entry.rate->has_until && entry.rate->until <= now))
        return false;
    const std::string key = account_label_key(model);
    return key.empty() || entry.label.empty() || text::ascii_equal_nocase(key, entry.label);
}

bool usage_window_applies(const LimitEntry& entry, const UsageWindow& window, std::string_view model, uint64_t now)
{
    if (!limit_scope_covers_model(entry.account, window.label, model))
        return false;
    // A known reset decides alone. Otherwise the age of the reading does: windows read at 1000
    // still apply at 4599 and no longer at 4600.
    if (window.has_reset)
        return now < window.reset_at;
    return age(now, entry.usage_time) < UNRESET_WINDOW_SECONDS;
}

bool record_covers(std::string_view account, const LimitRecord& record, std::string_view key)
{
    // An empty key is covered by whole-account records alone, as it cannot be matched against a
    // scope.
    return record.scope.empty() || (!key.empty() && limit_scope_covers_model(account, record.scope, key));
}

std::string rate_window_name(uint32_t window_secs)
{
    switch (window_secs) {
    case 3600: return "1h";
    case 18000: return "5h";
    case 86400: return "24h";
    case 604800: return "7d";
    default: return "the plan's window";
    }
}

// The file step of a hit: every open limit of the registry is merged into the shared file.
void share_open_limits(uint64_t now)
{
    // The mutex spans the read, the merge and the write, so two threads cannot each write back a
    // file that lacks the other's limit. The file lock covers the same steps with regard to other
    // processes.
    const std::lock_guard file_hold(pool_cooldowns_mutex());
    const std::optional<std::filesystem::path> path = pool_cooldowns_path_locked();
    if (!path)
        return;
    const state::FileLock processes_hold = pool_cooldowns_lock(*path);
    CooldownFile file = pool_cooldowns_read(*path);
    std::vector<CooldownLimit> open;
    {
        // The open limits are copied out in this block so that the registry mutex is free again
        // before the file is written, and queries do not wait for the disk.
        LimitRegistryStore& r = limit_registry_store();
        const std::lock_guard hold(r.mutex);
        for (const LimitEntry& entry : r.entries)
            for (const LimitRecord& record : entry.limits)
                if (record.until > now)
                    open.push_back({entry.account, record.scope, record.until});
    }
    for (CooldownLimit& limit : open)
        pool_cooldowns_merge_limit(file, std::move(limit));
    (void)pool_cooldowns_write(file, *path, now);
}

// The file step of a window: merged into the shared file, then the file's windows flow back.
void share_window(std::string_view account, const std::string& model, WindowKind kind, uint64_t until, uint64_t now)
{
    const std::lock_guard file_hold(pool_cooldowns_mutex());
    const std::optional<std::filesystem::path> path = pool_cooldowns_path_locked();
    if (!path)
        return;
    const state::FileLock processes_hold = pool_cooldowns_lock(*path);
    CooldownFile file = pool_cooldowns_read(*path);
    pool_cooldowns_merge_window(file, {std::string(account), model, kind, until});
    // Unsaved, the window must not read as another process's news in the sync.
    if (!pool_cooldowns_write(file, *path, now))
        std::erase_if(file.windows, [&](const CooldownWindow& w) {
            return w.account == account && w.model == model && w.kind == kind;
        });
    // The sync takes the registry mutex itself, so it is called with just the file locks held, in
    // keeping with the lock order. It runs even after a failed write, because the file may still
    // bring windows of other processes.
    limit_registry_sync_windows(file, now);
}

} // namespace

std::string limit_model_key(std::string_view account, std::string_view model)
{
    if (account.substr(0, account.find('/')) == "antigravity")
        return std::string(ai::model_split_effort_suffix(model).base);
    // Both spellings of a model share one window: "foo[1m]" and "foo" give the key "foo".
    if (model.size() >= 4 && model.ends_with("[1m]"))
        model.remove_suffix(4);
    return std::string(model);
}

void limit_registry_merge_window(LimitEntry& entry, std::string_view model, WindowKind kind, uint64_t until,
                                 bool local)
{
    // A repeat never shortens a window, and its origin flags can be gained but not lost. A local
    // window ending at 1060 that is merged with a file end of 1030 keeps 1060 and is now marked as
    // both. No lock is taken here, so callers working on a table entry must hold the registry
    // mutex.
    for (LimitWindow& window : entry.windows)
        if (window.kind == kind && window.model == model) {
            window.until = std::max(window.until, until);
            window.local = window.local || local;
            window.from_file = window.from_file || !local;
            return;
        }
    entry.windows.push_back({std::string(model), until, local, !local, kind});
}

void limit_registry_record_hit(std::string_view account, std::string_view scope, uint64_t reset_until, uint64_t now)
{
    {
        LimitRegistryStore& r = limit_registry_store();
        const std::lock_guard hold(r.mutex);
        LimitEntry& entry = find_or_create_locked(r.entries, account);
        // A reset that is already past still leaves the limit open for one second.
        const uint64_t until = std::max(reset_until, until_add(now, 1));
        auto found = std::find_if(entry.limits.begin(), entry.limits.end(),
                                  [&](const LimitRecord& record) { return text::ascii_equal_nocase(record.scope, scope); });
        if (found != entry.limits.end()) {
            // The old end must be tested before it is overwritten below. At now = 1000 a record
            // that ended at 900 gets a new sequence, while one open until 1500 keeps its number.
            if (found->until <= now)
                found->sequence = ++entry.next_sequence; // the old limit had run out: a new episode
            // The newest end replaces the old one even when it is earlier, unlike a window's end,
            // which can only grow.
            found->until = until;
            found->recorded = now;
        } else {
            entry.limits.push_back({text::ascii_lower(scope), until, now, ++entry.next_sequence});
        }
    }
    // Called after the block above has released the registry mutex, since the file step takes the
    // file mutex first and then this one.
    share_open_limits(now);
}

void limit_registry_record_window(std::string_view account, std::string_view model, WindowKind kind, uint64_t now)
{
    std::string key;
    // These defaults are the Key case: an empty model covers every model, and the window has no
    // end.
    uint64_t until = LIMIT_NO_END;
    switch (kind) {
    case WindowKind::Key: break;
    case WindowKind::Model: key = limit_model_key(account, model); until = until_add(now, MODEL_SECONDS); break;
    case WindowKind::Silent: key = limit_model_key(account, model); until = until_add(now, SILENT_SECONDS); break;
    case WindowKind::Busy: key = limit_model_key(account, model); until = until_add(now, BUSY_SECONDS); break;
    }
    {
        LimitRegistryStore& r = limit_registry_store();
        const std::lock_guard hold(r.mutex);
        limit_registry_merge_window(find_or_create_locked(r.entries, account), key, kind, until, true);
    }
    share_window(account, key, kind, until, now);
}

void limit_registry_record_rate_limits(std::string_view account, std::string_view label,
                                       const RateLimitReading& reading, uint64_t now)
{
    // The used share needs both numbers, and a limit of 0 would divide by zero below.
    if (!reading.present || !reading.limit_known || reading.limit == 0 || !reading.remaining_known)
        return;
    __extension__ using Wide = unsigned __int128;
    // The product is formed in 128 bits because a large remaining count times 1000 can overflow
    // 64. Capping remaining at the limit keeps `left` within 0 to 1000, so the subtraction below
    // cannot go negative. With 25 of 200 remaining, `left` is 125 and the used share 875. The
    // division rounds down, so 1 of 2000 counts as nothing left.
    const uint64_t left =
        static_cast<uint64_t>(Wide(std::min(reading.remaining, reading.limit)) * 1000 / reading.limit);
    RateReading rate;
    rate.window_secs = reading.window_secs;
    rate.used_permille = static_cast<uint16_t>(1000 - left);
    rate.recorded = now;
    switch (reading.reset) {
    case RateLimitReading::Reset::In: rate.has_until = true; rate.until = until_add(now, reading.reset_in); break;
    // The time is stored as given; if it is already past, rate_applies ignores the reading.
    case RateLimitReading::Reset::At: rate.has_until = true; rate.until = reading.reset_at; break;
    case RateLimitReading::Reset::None: break;
    }
    const std::string key = account_label_key(label);
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    LimitEntry& entry = find_or_create_locked(r.entries, account);
    if (entry.label != key)
        entry.label = key;
    entry.rate = rate;
    // Room left disproves older whole-account records, and scoped ones when the scope covers the
    // model that was read. A record made in the same second or later stays, since the reading may
    // predate it. With nothing left, no record is touched.
    if (left > 0)
        std::erase_if(entry.limits, [&](const LimitRecord& record) {
            if (record.recorded >= now)
                return false;
            return record.scope.empty() ||
                   (!key.empty() && limit_scope_covers_model(entry.account, record.scope, key));
        });
}

void limit_registry_note_switched_limit(const AccountLimitStatus& status, uint64_t until)
{
    std::string name;
    if (status.limit) {
        // This lookup takes the registry mutex itself, so the name is settled before the lock
        // below. A sequence that is no longer on record gives an empty name, the same as a
        // whole-account limit.
        name = limit_registry_limit_name(status.account, status.limit->sequence).value_or("");
    } else if (status.window) {
        name = status.window->name;
        if (window_name_is_generic(name))
            name.clear();
    }
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    LimitEntry& entry = find_or_create_locked(r.entries, status.account);
    // Names are matched without regard to case, so a repeated switch extends the existing note
    // instead of adding a second one.
    for (SwitchedLimit& switched : entry.switched_limits)
        if (text::ascii_equal_nocase(switched.name, name)) {
            switched.until = std::max(switched.until, until);
            return;
        }
    entry.switched_limits.push_back({std::move(name), until});
}

void limit_registry_set_key_refused(std::string_view account)
{
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    // Creates the entry when the account is new, so that the refusal is not lost.
    find_or_create_locked(r.entries, account).state = ACCOUNT_SIGNED_OUT;
}

bool limit_record_survives_refresh(const LimitRecord& record, const std::vector<UsageWindow>& windows,
                                   uint64_t read_at, uint64_t marks)
{
    // A limit met at or after the reading is newer evidence than the reading, so it stays.
    if (record.recorded >= read_at)
        return true;
    // Starting from true means that a reading without windows counts as "none full" and drops
    // every older record that reaches that test.
    bool none_full = true;
    bool any_plan_wide = false;
    bool plan_wide_full = false;
    for (const UsageWindow& window : windows) {
        none_full = none_full && window.utilization < 1000;
        if (window_name_is_generic(window.label)) {
            any_plan_wide = true;
            plan_wide_full = plan_wide_full || window.utilization >= 1000;
        }
    }
    // Needs at least one generic window in the reading; without one, nothing is known about room
    // in the plan as a whole.
    const bool plan_room = any_plan_wide && !plan_wide_full;
    if (!record.scope.empty()) {
        // A marked window with the record's name keeps the record even when it shows room, so this
        // test must come before the ones that drop it. The bound matches the 64 bits of `marks`; a
        // wider shift would be undefined.
        for (size_t i = 0; i < windows.size() && i < 64; ++i)
            if ((marks >> i & 1) != 0 && text::ascii_equal_nocase(windows[i].label, record.scope))
                return true;
        if (none_full)
            return false;
        // With "opus" at 400 and another window at 1000, a record for "opus" is dropped. If the
        // reading does not list "opus" at all, the full window leaves the record standing.
        for (const UsageWindow& window : windows)
            if (text::ascii_equal_nocase(window.label, record.scope) && window.utilization < 1000)
                return false;
        return true;
    }
    if (none_full || plan_room)
        return false;
    // An unlabelled window with room also ends a whole-account record, even while some other
    // window is full.
    for (const UsageWindow& window : windows)
        if (window.label.empty() && window.utilization < 1000)
            return false;
    return true;
}

void limit_registry_usage_refresh(std::string_view account, std::vector<UsageWindow> windows, uint64_t read_at)
{
    // Bit i belongs to windows[i], so the marks are valid only together with this vector in this
    // order. Windows from the 65th on get no mark.
    uint64_t marks = 0;
    for (size_t i = 0; i < windows.size() && i < 64; ++i)
        if (windows[i].kind == UsageWindowKind::K)
            marks |= uint64_t{1} << i;
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    LimitEntry& entry = find_or_create_locked(r.entries, account);
    // Must run before the move below, because the test reads the new windows.
    std::erase_if(entry.limits, [&](const LimitRecord& record) {
        return !limit_record_survives_refresh(record, windows, read_at, marks);
    });
    entry.usage_windows = std::move(windows);
    entry.usage_time = read_at;
    entry.usage_marks = marks;
}

std::optional<OpenLimit> limit_registry_model_limited(std::string_view account, std::string_view model, uint64_t now)
{
    const std::string key = account_label_key(model);
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    const LimitEntry* entry = find_locked(r.entries, account);
    if (!entry)
        return std::nullopt;
    std::optional<OpenLimit> latest;
    // Whole-account and scoped records compete, and the latest end wins: with ends 1500 and 2000
    // both covering the model, the answer is 2000. On a tie the record further back in the list
    // gives the sequence.
    for (const LimitRecord& record : entry->limits)
        if (record.until > now && record_covers(account, record, key) && (!latest || record.until >= latest->until))
            latest = OpenLimit{record.until, record.sequence};
    return latest;
}

std::optional<uint16_t> limit_registry_account_status(std::string_view account, std::string_view model, uint64_t now)
{
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    const LimitEntry* entry = find_locked(r.entries, account);
    if (!entry)
        return std::nullopt;
    // Stays empty when no reading applies, which callers can tell apart from a reading of 0.
    std::optional<uint16_t> highest;
    if (rate_applies(*entry, model, now))
        highest = entry->rate->used_permille;
    for (const UsageWindow& window : entry->usage_windows)
        if (usage_window_applies(*entry, window, model, now)) {
            // The cap comes before the narrowing to 16 bits; a raw 65636 would otherwise turn into
            // 100.
            const uint16_t used = static_cast<uint16_t>(std::min<uint32_t>(window.utilization, 1000));
            highest = std::max(highest.value_or(0), used);
        }
    return highest;
}

std::optional<WindowUsage> limit_registry_window_usage(std::string_view account, std::string_view model,
                                                       uint64_t now)
{
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    const LimitEntry* entry = find_locked(r.entries, account);
    if (!entry)
        return std::nullopt;
    std::optional<WindowUsage> candidate;
    // The rate reading is taken first and a usage window must be strictly fuller to replace it. At
    // 900 each, the answer keeps the name and end of the rate reading.
    if (rate_applies(*entry, model, now))
        candidate = WindowUsage{entry->rate->has_until, entry->rate->until, rate_window_name(entry->rate->window_secs),
                                entry->rate->used_permille};
    for (const UsageWindow& window : entry->usage_windows) {
        if (!usage_window_applies(*entry, window, model, now))
            continue;
        const uint16_t used = static_cast<uint16_t>(std::min<uint32_t>(window.utilization, 1000));
        if (!candidate || used > candidate->used_permille)
            candidate = WindowUsage{window.has_reset, window.reset_at, window.label, used};
    }
    return candidate;
}

uint8_t limit_registry_account_state(std::string_view account)
{
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    const LimitEntry* entry = find_locked(r.entries, account);
    // An account without an entry reads as usable.
    return entry ? entry->state : 0;
}

bool limit_registry_model_window(std::string_view account, std::string_view model, uint64_t now)
{
    const std::string key = limit_model_key(account, model);
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    const LimitEntry* entry = find_locked(r.entries, account);
    if (!entry)
        return false;
    // The model is compared exactly, which works because recorded windows are stored under
    // limit_model_key as well. Silent windows are passed over here but do show up in
    // limit_registry_window_kind.
    for (const LimitWindow& window : entry->windows)
        if (window.kind != WindowKind::Silent && window.until > now && (window.model.empty() || window.model == key))
            return true;
    return false;
}

std::pair<std::optional<WindowKind>, uint64_t> limit_registry_window_kind(std::string_view account,
                                                                          std::string_view model, uint64_t now)
{
    const std::string key = limit_model_key(account, model);
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    const LimitEntry* entry = find_locked(r.entries, account);
    std::pair<std::optional<WindowKind>, uint64_t> latest{std::nullopt, 0};
    if (!entry)
        return latest;
    // A Key window without end outranks timed ones. Among equal ends the window stored last is
    // reported.
    for (const LimitWindow& window : entry->windows)
        if (window.until > now && (window.model.empty() || window.model == key) &&
            (!latest.first || window.until >= latest.second))
            latest = {window.kind, window.until};
    return latest;
}

std::optional<std::string> limit_registry_limit_name(std::string_view account, uint64_t sequence)
{
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    const LimitEntry* entry = find_locked(r.entries, account);
    if (!entry)
        return std::nullopt;
    // Sequences are counted per account, so the number means nothing without its account. An empty
    // text says the record covers the whole account, while no value says there is no such record.
    for (const LimitRecord& record : entry->limits)
        if (record.sequence == sequence)
            return record.scope;
    return std::nullopt;
}

std::optional<LimitEntry> limit_registry_entry(std::string_view account)
{
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    const LimitEntry* entry = find_locked(r.entries, account);
    return entry ? std::optional<LimitEntry>(*entry) : std::nullopt;
}

void limit_registry_clear_windows(std::string_view account, std::string_view model)
{
    const std::string key = limit_model_key(account, model);
    bool removed = false;
    {
        LimitRegistryStore& r = limit_registry_store();
        const std::lock_guard hold(r.mutex);
        LimitEntry* entry = find_locked(r.entries, account);
        if (!entry)
            return;
        // Windows for every model go as well, Key windows among them: an answered turn shows that
        // the key works, which is also why the state is reset below.
        removed = std::erase_if(entry->windows, [&](const LimitWindow& window) {
                      return window.model.empty() || window.model == key;
                  }) != 0;
        entry->state = 0;
    }
    // Runs after the registry mutex is released, as the lock order demands, and is skipped when
    // nothing was removed, so that an ordinary answered turn costs no file work.
    if (removed)
        pool_cooldowns_forget_windows(account, key);
}

void limit_registry_reset_account(std::string_view account)
{
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    LimitEntry& entry = find_or_create_locked(r.entries, account);
    entry.state = 0;
    std::erase_if(entry.windows, [](const LimitWindow& window) { return window.kind == WindowKind::Key; });
}

void limit_registry_forget_account_key(std::string_view account)
{
    limit_registry_reset_account(account);
    // The reset above has already let go of the registry mutex, so the file step may follow.
    pool_cooldowns_forget_windows(account, std::nullopt);
}

size_t limit_registry_clear_limits(std::optional<std::string_view> account, std::optional<std::string_view> model)
{
    size_t removed = 0;
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    for (LimitEntry& entry : r.entries) {
        if (account && entry.account != *account)
            continue;
        // `model` narrows the windows alone; limits and switched limits go whichever model was
        // given. Switched limits are not counted, so two limits, one switched limit and one Busy
        // window answer 3.
        removed += entry.limits.size();
        entry.limits.clear();
        entry.switched_limits.clear();
        removed += std::erase_if(entry.windows, [&](const LimitWindow& window) {
            // Key windows and the state byte stay, because clearing limits does not make a refused
            // key valid.
            return window.kind != WindowKind::Key &&
                   (!model || window.model.empty() || text::ascii_equal_nocase(window.model, *model));
        });
    }
    return removed;
}

void limit_registry_sync_windows(const CooldownFile& file, uint64_t now)
{
    LimitRegistryStore& r = limit_registry_store();
    const std::lock_guard hold(r.mutex);
    for (LimitEntry& entry : r.entries) {
        const bool key_in_file = std::any_of(file.windows.begin(), file.windows.end(), [&](const CooldownWindow& w) {
            return w.account == entry.account && w.kind == WindowKind::Key;
        });
        std::erase_if(entry.windows, [&](LimitWindow& window) {
            if (window.kind == WindowKind::Key) {
                // A Key window once seen in the file and now missing there was cleared elsewhere,
                // so it goes here too. One that never reached the file, for instance after a
                // failed write, is kept.
                if (window.from_file && !key_in_file) {
                    if (window.local)
                        entry.state = 0; // another process cleared the key this one had recorded
                    return true;
                }
                window.from_file = window.from_file || key_in_file;
                return window.until <= now;
            }
            // Windows known just from the file are all dropped and then rebuilt below, so one that
            // has left the file disappears here as well. Local ones last until their own end.
            return !window.local || window.until <= now;
        });
    }
    for (const CooldownWindow& window : file.windows) {
        if (window.until <= now)
            continue;
        LimitEntry& entry = find_or_create_locked(r.entries, window.account);
        // A window this process already holds is left as it is: a local Busy window ending at 1060
        // is not stretched by a file end of 1090.
        const bool known = std::any_of(entry.windows.begin(), entry.windows.end(), [&](const LimitWindow& mine) {
            return mine.kind == window.kind && mine.model == window.model;
        });
        if (!known)
            limit_registry_merge_window(entry, window.model, window.kind, window.until, false);
    }
}

LimitRegistryStore& limit_registry_store()
{
    // Built on the first call, which the language makes safe between threads, and shared by all
    // callers afterwards.
    static LimitRegistryStore instance;
    return instance;
}

std::mutex& pool_cooldowns_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<std::filesystem::path>& pool_cooldowns_path_locked()
{
    // Empty until a path is installed, and the file steps then return without doing anything.
    static std::optional<std::filesystem::path> path;
    return path;
}

} // namespace quarnel::accounts
