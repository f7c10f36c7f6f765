// accounts/claude/claude_models.cpp: the model-list rule, its cache file and table.
#include "accounts/claude/claude_models.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>
#include <string>


#include "accounts/claude/claude_error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/dir_handle.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/thread_start.h"
#include "state/fs/atomic_write.h"
#include "state/models/account_address.h"
#include "text/hex.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace fs = std::filesystem;
namespace {

// Decodes whole code points because the controls U+0080 to U+009F take two bytes in UTF-8: U+0085
// is C2 85, and a test on single bytes would also hit 85 as a continuation byte of an ordinary
// letter.
bool model_text_has_control(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (step.code_point < 0x20 || (step.code_point >= 0x7F && step.code_point <= 0x9F))
            return true;
        pos += step.length;
    }
    return false;
}

// Counts Unicode white space, so an id holding U+00A0 is refused as well as one with a plain
// space. Only ids go through this; display names and descriptions may contain spaces.
bool model_id_has_white_space(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (text::is_unicode_white_space(step.code_point))
            return true;
        pos += step.length;
    }
    return false;
}

// One string member under its limit: raw at most 6 x limit + 2 bytes, valid UTF-8, no controls.
std::optional<std::string> model_member_read(json::JsonReader& reader, size_t limit) {
    auto raw = json::json_read_string(reader);
    if (!raw || raw->bytes.size() > 6 * limit)
        return std::nullopt;
    std::string text;
    if (!json::json_unescape_strict_into(raw->bytes, text) || text.size() > limit || !text::utf8_is_valid(text) ||
        model_text_has_control(text))
        return std::nullopt;
    return text;
}

// One row per directory and account: both places that add one search first under the same lock.
// Unsettled means a reader is at work, settled with null models means there is known to be no
// list, and settled with a pointer holds the list.
struct ModelsCacheEntry {
    fs::path dir;
    std::string account;
    ClaudeModelsShared models;
    bool settled = false; // false only while a reader loads the file
};

// Component by component; an empty component (a trailing separator) and "." say nothing.
bool same_dir(const fs::path& a, const fs::path& b) {
    // Steps over the components that say nothing, so "/a/./b/" equals "/a/b". Nothing is looked up
    // on disk: ".." stays a component, and "/a/x/../b" differs from "/a/b".
    auto next = [](fs::path::const_iterator it, fs::path::const_iterator end) {
        while (it != end && (it->empty() || *it == "."))
            ++it;
        return it;
    };
    auto ia = next(a.begin(), a.end());
    auto ib = next(b.begin(), b.end());
    while (ia != a.end() && ib != b.end()) {
        if (*ia != *ib)
            return false;
        ia = next(++ia, a.end());
        ib = next(++ib, b.end());
    }
    // Both paths must be used up, otherwise "/a" would match "/a/b".
    return ia == a.end() && ib == b.end();
}

bool entry_of(const ModelsCacheEntry& entry, const fs::path& dir, std::string_view account) {
    return entry.account == account && same_dir(entry.dir, dir);
}

// One live session, guarded by SESSIONS_LOCK. The answer, models and usage are shared pointers to
// const data, so a lookup hands them out under the lock and the caller may go on reading after the
// record is replaced or removed.
struct ModelsSessionRecord {
    std::string account;
    std::shared_ptr<const std::string> answer;
    uint64_t sequence = 0;
    ClaudeModelsShared models;
    std::optional<ai::capability::CapabilityScope> scope;
    std::shared_ptr<const std::string> usage;
    // Goes up with each scope change, so a scope that goes from A to B and back to A has count 2,
    // and a stamp taken under the first A no longer matches.
    uint64_t changes = 0;
};

// Locks nest in one order: MODELS_WRITE_LOCK, then SESSIONS_LOCK, then MODELS_CACHE_LOCK.
// claude_models_store takes the first two together, recording and refreshing the last two; a path
// that nests them the other way round can deadlock.
std::mutex SESSIONS_LOCK;
// Kept in the order of recording, and an account may have several sessions, so lookups by account
// walk from the back to meet the newest first.
std::vector<ModelsSessionRecord> SESSIONS;
std::atomic<uint64_t> SESSION_SEQUENCE{0};

std::mutex MODELS_CACHE_LOCK;
std::vector<ModelsCacheEntry> MODELS_CACHE;
// Held across every file write and removal, so an older write never overtakes a newer one.
std::mutex MODELS_WRITE_LOCK;

} // namespace

// All or nothing: one bad row refuses the whole list. An empty array is a valid list and comes
// back as an empty vector, which callers must keep apart from nullopt.
std::optional<std::vector<ClaudeModelInfo>> claude_model_list_parse(std::string_view models) {
    if (models.size() > CLAUDE_MODELS_MAX_BYTES)
        return std::nullopt;
    json::JsonReader reader(models);
    if (reader.peek() != '[')
        return std::nullopt;
    std::vector<ClaudeModelInfo> rows;
    // Marks a broken rule while the walk goes on over the remaining values; errors of the JSON
    // itself come back through the walk's own result. Both are tested at the end.
    bool fine = true;
    auto walked = json::json_each_element(reader, [&]() -> json::JsonResult<void> {
        // Checked before the row is read, so a list of exactly CLAUDE_MODELS_MAX_COUNT rows passes
        // and one more element refuses it.
        if (!fine || rows.size() == CLAUDE_MODELS_MAX_COUNT || reader.peek() != '{') {
            fine = false;
            return json::json_skip_value(reader);
        }
        std::optional<std::string> fields[3];
        auto inner = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            const int slot = json::json_key_equals(key, "value")         ? 0
                             : json::json_key_equals(key, "displayName") ? 1
                             : json::json_key_equals(key, "description") ? 2
                                                                         : -1;
            // Unknown members are skipped, and so is a repeated one: the first "value" counts and
            // a second is not even checked for its type.
            if (slot < 0 || fields[slot])
                return json::json_skip_value(reader);
            if (reader.peek() != '"') {
                fine = false;
                return json::json_skip_value(reader);
            }
            fields[slot] = model_member_read(reader, slot == 0 ? 256 : 1024);
            if (!fields[slot])
                fine = false;
            return {};
        });
        if (!inner)
            return inner;
        if (!fields[0] || !fields[1] || !fields[2]) {
            fine = false;
            return {};
        }
        const std::string& id = *fields[0];
        // Compares with the rows accepted so far, so it must come before the push; the reference
        // to the id is also spent by then, as the push moves the string away.
        if (id.empty() || id.starts_with('-') || model_id_has_white_space(id) ||
            std::ranges::any_of(rows, [&](const ClaudeModelInfo& row) { return row.id == id; }))
            fine = false;
        rows.push_back({std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2])});
        return {};
    });
    // Only white space may follow the array, so "[] x" is refused.
    reader.skip_whitespace();
    if (!walked || !fine || !reader.at_end())
        return std::nullopt;
    return rows;
}

std::optional<fs::path> claude_models_file_path(const fs::path& dir, std::string_view account) {
    Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address || address->provider != "claude-code")
        return std::nullopt;
    // Hex turns each byte into two digits, "ab" into "6162", so a separator or dots in the account
    // cannot change the directory, and accounts differing only in case keep separate files where
    // the file system ignores case.
    std::string name;
    text::hex_append(name, account);
    return dir / "claude-models" / (name + ".json");
}

// Every failure gives nullopt, be it an absent file, an unreadable one or bad content, so the
// caller cannot tell them apart.
std::optional<std::vector<ClaudeModelInfo>> claude_models_file_read(const fs::path& dir, std::string_view account) {
    const std::optional<fs::path> path = claude_models_file_path(dir, account);
    if (!path)
        return std::nullopt;
    const Result<platform::Fd> fd = platform::open_file(*path, {});
    if (!fd)
        return std::nullopt;
    // Asks the open handle and not the path, so the facts belong to the very file that is read
    // below even if the path is replaced meanwhile.
    const Result<platform::HandleFacts> facts = platform::handle_facts(*fd);
    if (!facts || facts->type != platform::EntryType::File || facts->size > CLAUDE_MODELS_MAX_BYTES)
        return std::nullopt;
    // One byte more than allowed: a file that grew after the size check fills the extra byte and
    // is refused, where a buffer of the exact size would cut it off unnoticed.
    std::string text(CLAUDE_MODELS_MAX_BYTES + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const Result<size_t> n = platform::read_some(fd->get(), std::span<char>(text.data() + got, text.size() - got));
        if (!n)
            return std::nullopt;
        if (*n == 0)
            break;
        got += *n;
    }
    if (got > CLAUDE_MODELS_MAX_BYTES)
        return std::nullopt;
    text.resize(got);
    json::JsonReader reader(text);
    std::optional<std::string> found_account;
    // These are raw views into the text buffer, so they must be used before it goes; the parse at
    // the end copies what it keeps.
    std::optional<std::string_view> version, models;
    bool fine = true;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "account") && !found_account) {
            if (reader.peek() != '"') {
                fine = false;
                return json::json_skip_value(reader);
            }
            found_account = model_member_read(reader, 256);
            fine = fine && found_account;
            return {};
        }
        std::optional<std::string_view>* raw = json::json_key_equals(key, "version") ? &version
                                              : json::json_key_equals(key, "models") ? &models
                                                                                      : nullptr;
        if (!raw || *raw)
            return json::json_skip_value(reader);
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        *raw = *value;
        return {};
    });
    reader.skip_whitespace();
    // The account inside must equal the one asked for, and an absent one differs too. The version
    // is compared as raw JSON text, so 1 passes while 1.0 and "1" do not.
    if (!walked || !fine || !reader.at_end() || found_account != account || version != "1" || !models)
        return std::nullopt;
    return claude_model_list_parse(*models);
}

Result<void> claude_models_file_write(const fs::path& dir, std::string_view account,
                                      const std::vector<ClaudeModelInfo>& models) {
    const std::optional<fs::path> path = claude_models_file_path(dir, account);
    if (!path)
        return std::unexpected(Error::invalid("invalid Claude Code account"));
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "version");
    json::jsonw_u64(w, 1);
    json::jsonw_key(w, "account");
    json::jsonw_string(w, account);
    json::jsonw_key(w, "models");
    json::jsonw_begin_array(w);
    for (const ClaudeModelInfo& model : models) {
        json::jsonw_begin_object(w);
        // The member names are those claude_model_list_parse looks for, so the same parser reads
        // the file and claude's own answer.
        json::jsonw_key(w, "value");
        json::jsonw_string(w, model.id);
        json::jsonw_key(w, "displayName");
        json::jsonw_string(w, model.display_name);
        json::jsonw_key(w, "description");
        json::jsonw_string(w, model.description);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    // The same bound as in the reader, which would refuse a larger file.
    if (w.buffer.size() > CLAUDE_MODELS_MAX_BYTES)
        return std::unexpected(Error::invalid("Claude Code model catalog is too large"));
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec)
        return std::unexpected(Error(ErrorKind::Io, "create Claude Code model cache: " + ec.message()));
    if (Result<void> written = state::write_file_atomic(*path, w.buffer); !written)
        return std::unexpected(Error(ErrorKind::Io, "write Claude Code model cache: " + written.error().message()));
    return {};
}

// The result has two levels: nullopt means no entry, a null pointer means an entry without a list,
// either still being read or settled as having none. claude_models_cache_entry tells those two
// apart.
std::optional<ClaudeModelsShared> claude_models_cache_lookup(const fs::path& dir, std::string_view account) {
    std::lock_guard guard(MODELS_CACHE_LOCK);
    for (const ModelsCacheEntry& entry : MODELS_CACHE)
        if (entry_of(entry, dir, account))
            return entry.models;
    return std::nullopt;
}

ClaudeModelsEntryView claude_models_cache_entry(const fs::path& dir, std::string_view account) {
    std::lock_guard guard(MODELS_CACHE_LOCK);
    for (const ModelsCacheEntry& entry : MODELS_CACHE)
        if (entry_of(entry, dir, account))
            return {entry.settled ? ClaudeModelsEntryView::State::Settled : ClaudeModelsEntryView::State::Reading,
                    entry.models};
    return {};
}

void claude_models_cache_put(const fs::path& dir, std::string_view account, ClaudeModelsShared models) {
    std::lock_guard guard(MODELS_CACHE_LOCK);
    for (ModelsCacheEntry& entry : MODELS_CACHE)
        if (entry_of(entry, dir, account)) {
            // Swaps the pointer and leaves the old list untouched for whoever still holds it.
            // Settling here also ends a pending read: its claude_models_cache_read_end then
            // changes nothing.
            entry.models = std::move(models);
            entry.settled = true;
            return;
        }
    MODELS_CACHE.push_back({dir, std::string(account), std::move(models), true});
}

// Returns true to one caller only, who then reads the file and must finish with
// claude_models_cache_read_end or claude_models_cache_read_take_back; otherwise the entry stays in
// the reading state and later callers get false until a put settles it.
bool claude_models_cache_read_begin(const fs::path& dir, std::string_view account) {
    std::lock_guard guard(MODELS_CACHE_LOCK);
    for (const ModelsCacheEntry& entry : MODELS_CACHE)
        if (entry_of(entry, dir, account))
            return false;
    MODELS_CACHE.push_back({dir, std::string(account), nullptr, false});
    return true;
}

void claude_models_cache_read_end(const fs::path& dir, std::string_view account,
                                  std::optional<std::vector<ClaudeModelInfo>> models) {
    // Stays null when the file gave no list. The entry is settled all the same, so the file is not
    // read again on each request.
    ClaudeModelsShared list;
    if (models)
        list = std::make_shared<const std::vector<ClaudeModelInfo>>(std::move(*models));
    std::lock_guard guard(MODELS_CACHE_LOCK);
    for (ModelsCacheEntry& entry : MODELS_CACHE)
        if (entry_of(entry, dir, account)) {
            // A put that came while the file was read is fresher than the file.
            if (!entry.settled && !entry.models) {
                entry.models = std::move(list);
                entry.settled = true;
            }
            return;
        }
}

// For a read that ends without a verdict: dropping the placeholder lets the next
// claude_models_cache_read_begin return true. An entry settled by a put in the meantime is kept.
void claude_models_cache_read_take_back(const fs::path& dir, std::string_view account) {
    std::lock_guard guard(MODELS_CACHE_LOCK);
    std::erase_if(MODELS_CACHE, [&](const ModelsCacheEntry& entry) {
        return !entry.settled && !entry.models && entry_of(entry, dir, account);
    });
}

// Returns the key for the later calls on this session, or 0 when nothing was recorded. A list that
// fails the parse drops the session even if it has a scope.
uint64_t claude_session_registry_record(std::string_view account, std::string_view answer,
                                        const std::optional<fs::path>& config_dir,
                                        const std::optional<ai::capability::CapabilityScope>& scope) {
    if (answer.size() > CLAUDE_MODELS_MAX_BYTES)
        return 0;
    const ClaudeResult<std::optional<std::string_view>> raw = json_object_get_raw(answer, "models");
    if (!raw)
        return 0;
    // Without a capability scope of its own, a session without a list leaves nothing to record.
    if (!*raw && !scope)
        return 0;
    ClaudeModelsShared models;
    if (*raw) {
        std::optional<std::vector<ClaudeModelInfo>> list = claude_model_list_parse(**raw);
        if (!list)
            return 0;
        models = std::make_shared<const std::vector<ClaudeModelInfo>>(std::move(*list));
    }
    // fetch_add gives the value before the addition, so the first session gets 1 and 0 stays free
    // for "not recorded".
    const uint64_t sequence = SESSION_SEQUENCE.fetch_add(1) + 1;
    {
        std::lock_guard guard(SESSIONS_LOCK);
        SESSIONS.push_back({std::string(account), std::make_shared<const std::string>(answer), sequence, models, scope,
                            nullptr, 0});
        // Done while SESSIONS_LOCK is held, so two sessions recorded at once reach the table in
        // the same order as the session list and the newest list wins in both.
        if (config_dir && models)
            claude_models_cache_put(*config_dir, account, models);
    }
    // The file is written on its own thread after the locks are released. The lambda owns copies
    // of the directory and account, since the views may be gone by then, and shares the very
    // pointer put in the table, which the writer compares.
    if (config_dir && models)
        (void)platform::thread_start_detached(
            "quarnel-claude-models-write", 256 * 1024,
            [dir = *config_dir, account = std::string(account), models] {
                (void)claude_models_cache_write_if_current(dir, account, models);
            });
    return sequence;
}

// Brings the record to the session's present scope and returns the stamp that a later usage offer
// must carry. An unchanged scope keeps both count and usage; no scope or an unknown sequence gives
// nullopt.
std::optional<ClaudeScopeStamp> claude_registry_scope_sync(uint64_t sequence,
                                                           const std::optional<ai::capability::CapabilityScope>& scope) {
    std::lock_guard guard(SESSIONS_LOCK);
    for (ModelsSessionRecord& record : SESSIONS) {
        if (record.sequence != sequence)
            continue;
        if (record.scope && scope && *record.scope == *scope)
            return ClaudeScopeStamp{*record.scope, record.sequence, record.changes};
        if (!record.scope && !scope)
            return std::nullopt;
        // A new scope: what was offered under the old one no longer describes it.
        record.scope = scope;
        ++record.changes;
        record.usage.reset();
        if (!scope)
            return std::nullopt;
        return ClaudeScopeStamp{*scope, record.sequence, record.changes};
    }
    return std::nullopt;
}

void claude_session_registry_offer_usage(uint64_t sequence, const std::optional<ClaudeScopeStamp>& stamp,
                                         std::string_view usage) {
    if (usage.size() > CLAUDE_MODELS_MAX_BYTES)
        return;
    std::lock_guard guard(SESSIONS_LOCK);
    for (ModelsSessionRecord& record : SESSIONS) {
        if (record.sequence != sequence)
            continue;
        // With a stamp, sequence, count and scope must all still match; without one, the record
        // must have no scope. Usage gathered before a scope change is thus dropped silently.
        const bool current = stamp ? record.scope && stamp->sequence == record.sequence &&
                                         stamp->changes == record.changes && stamp->scope == *record.scope
                                   : !record.scope;
        if (current)
            record.usage = std::make_shared<const std::string>(usage);
        return;
    }
}

std::optional<ClaudeLiveEntry> claude_session_registry_live(std::string_view account) {
    std::lock_guard guard(SESSIONS_LOCK);
    for (auto it = SESSIONS.rbegin(); it != SESSIONS.rend(); ++it)
        if (it->account == account)
            return ClaudeLiveEntry{it->models, it->answer, it->usage};
    return std::nullopt;
}

void claude_session_registry_remove(uint64_t sequence) {
    // Accepts the 0 of a session that was never recorded. Removing a session leaves the table and
    // the file as they are.
    if (sequence == 0)
        return;
    std::lock_guard guard(SESSIONS_LOCK);
    std::erase_if(SESSIONS, [&](const ModelsSessionRecord& record) { return record.sequence == sequence; });
}

// Reads the live sessions, not MODELS_CACHE. The newest session of the account decides: if it
// brought no list the answer is nullopt, even when an older one has a list.
std::optional<ClaudeModelsShared> claude_models_cache_get(std::string_view account) {
    std::lock_guard guard(SESSIONS_LOCK);
    for (auto it = SESSIONS.rbegin(); it != SESSIONS.rend(); ++it)
        if (it->account == account)
            return it->models ? std::optional<ClaudeModelsShared>(it->models) : std::nullopt;
    return std::nullopt;
}

Result<void> claude_models_cache_write_if_current(const fs::path& dir, std::string_view account,
                                                  const ClaudeModelsShared& models) {
    std::lock_guard write(MODELS_WRITE_LOCK);
    const std::optional<ClaudeModelsShared> held = claude_models_cache_lookup(dir, account);
    // Compares pointers, not contents. If L2 replaced L1 before L1's writer got the write lock,
    // that writer finds L2 and returns success without writing. If L2 comes during the write, its
    // own writer waits for the lock and overwrites L1.
    if (!held || !*held || *held != models)
        return {};
    return claude_models_file_write(dir, account, *models);
}

Result<bool> claude_models_refresh_from_sessions(const fs::path& dir, std::string_view account) {
    ClaudeModelsShared models;
    {
        std::lock_guard guard(SESSIONS_LOCK);
        for (auto it = SESSIONS.rbegin(); it != SESSIONS.rend(); ++it)
            if (it->account == account) {
                models = it->models;
                break;
            }
        if (!models)
            return false;
        // Under SESSIONS_LOCK for the same order as in recording. The block ends before the file
        // write, because that takes MODELS_WRITE_LOCK, which must not be taken inside
        // SESSIONS_LOCK.
        claude_models_cache_put(dir, account, models);
    }
    QUARNEL_TRY(claude_models_cache_write_if_current(dir, account, models));
    return true;
}

void claude_models_store(const std::optional<fs::path>& dir, std::string_view account,
                         const std::optional<std::vector<ClaudeModelInfo>>& models) {
    // Held to the end, so table and file change as one step for other writers. That is why the
    // file is written directly below: claude_models_cache_write_if_current would lock this mutex a
    // second time.
    std::lock_guard write(MODELS_WRITE_LOCK);
    {
        std::lock_guard guard(SESSIONS_LOCK);
        std::erase_if(SESSIONS, [&](const ModelsSessionRecord& record) { return record.account == account; });
    }
    if (!dir)
        return;
    if (models) {
        // A new pointer, so a write still pending for an older list no longer matches and gives
        // up.
        claude_models_cache_put(*dir, account, std::make_shared<const std::vector<ClaudeModelInfo>>(*models));
        (void)claude_models_file_write(*dir, account, *models);
        return;
    }
    // The null entry comes first and stays settled: pending writers find no list and cannot bring
    // the file back, and no reader starts on it again.
    claude_models_cache_put(*dir, account, nullptr);
    if (std::optional<fs::path> path = claude_models_file_path(*dir, account)) {
        std::error_code ignored;
        fs::remove(*path, ignored);
    }
}

} // namespace quarnel::accounts
