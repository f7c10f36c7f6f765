// session/worker/role_job.cpp: the role job, the two role histories' lines and their locked
// read-change-write.
#include "session/worker/role_job.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "agent/agent_session.h"
#include "agent/request_prepare.h"
#include "agent/roles/role_files.h"
#include "json/reader.h"
#include "json/writer.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/worker/session_duties.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "state/fs/text_file.h"
#include "state/hash/fnv.h"
#include "state/lang/lang.h"
#include "text/hex.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

// A history file holds 32 short lines; a larger one is not read (it reads as empty).
constexpr size_t ROLE_HISTORY_READ_MAX = 512 << 10;

// These words are part of the file format. kind_of must read back each one, or lines already
// written would be skipped at the next read. The return after the switch covers a value outside
// the enumeration.
std::string_view kind_word(RoleKind kind)
{
    switch (kind) {
    case RoleKind::Builtin:
        return "builtin";
    case RoleKind::Custom:
        return "custom";
    case RoleKind::Adhoc:
        return "adhoc";
    }
    return "adhoc";
}

// Written by both history files and read back by scope_of, so the two functions must change
// together.
std::string_view scope_word(RoleScope scope)
{
    switch (scope) {
    case RoleScope::Project:
        return "project";
    case RoleScope::Personal:
        return "personal";
    case RoleScope::Builtin:
        return "builtin";
    }
    return "project";
}

// The match is exact and case matters. An unknown word gives no value, which makes the parser drop
// the line instead of guessing a kind.
std::optional<RoleKind> kind_of(std::string_view word)
{
    if (word == "builtin")
        return RoleKind::Builtin;
    if (word == "custom")
        return RoleKind::Custom;
    if (word == "adhoc")
        return RoleKind::Adhoc;
    return std::nullopt;
}

// Accepts all three words; each parser then refuses the scope its own file does not hold, Builtin
// in the role history and Project in the recent slugs.
std::optional<RoleScope> scope_of(std::string_view word)
{
    if (word == "project")
        return RoleScope::Project;
    if (word == "personal")
        return RoleScope::Personal;
    if (word == "builtin")
        return RoleScope::Builtin;
    return std::nullopt;
}

// Hexadecimal digits of either case after an optional "+"; anything else, or more than 64 bits, is 0.
uint64_t hash_read(std::string_view digits)
{
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // Zero doubles as "no usable hash": role_history_parse computes the hash anew when it gets 0.
    if (digits.empty() || !text::hex_digits_only(digits))
        return 0;
    // Leading zeros go before the length test, so a padded number of 20 digits still reads if its
    // value fits. One digit is kept, so `000` reads as 0.
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    // Sixteen digits of four bits fill the 64 bits exactly; one more would push the highest digit
    // out.
    if (digits.size() > 16)
        return 0;
    uint64_t value = 0;
    // For `1f` the value goes from 0 to 1, then to 1 * 16 + 15 = 31.
    for (const char c : digits)
        value = value << 4 | uint64_t(text::hex_digit_value(c));
    return value;
}

// Stays at 4294967295 instead of wrapping to 0, which would make the most used role look unused.
uint32_t count_after(uint32_t largest)
{
    return largest == std::numeric_limits<uint32_t>::max() ? largest : largest + 1;
}

// Brings a count into the range 1 to 4294967295, so the callers' cast to 32 bits loses nothing: 0
// and -7 become 1, and 5000000000 becomes 4294967295.
uint64_t clamp_count(int64_t n)
{
    return n < 1 ? 1 : std::min<int64_t>(n, std::numeric_limits<uint32_t>::max());
}

// The members of one JSON object line as strings or numbers; none when the line is no object.
struct LineFields {
    // As the render functions write them, `k` is the kind, `s` the slug, `o` the scope, `t` the
    // text, `h` the hash, `m` the time and `n` the count. They are optional so that a parser can
    // tell a missing member from an empty one.
    std::optional<std::string> k, s, o, t, h;
    std::optional<int64_t> m, n;
};

// Each key selects where its value goes, and the value is then read as the type that place holds.
// A known member of the wrong type fails the whole line, while an unknown member is skipped, so
// lines with extra members still read.
std::optional<LineFields> line_fields(std::string_view line)
{
    LineFields fields;
    json::JsonReader reader(line);
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        std::optional<std::string>* text = nullptr;
        std::optional<int64_t>* number = nullptr;
        if (json::json_key_equals(key, "k"))
            text = &fields.k;
        else if (json::json_key_equals(key, "s"))
            text = &fields.s;
        else if (json::json_key_equals(key, "o"))
            text = &fields.o;
        else if (json::json_key_equals(key, "t"))
            text = &fields.t;
        else if (json::json_key_equals(key, "h"))
            text = &fields.h;
        else if (json::json_key_equals(key, "m"))
            number = &fields.m;
        else if (json::json_key_equals(key, "n"))
            number = &fields.n;
        // Each branch has to consume the value before it returns, or the reader would not stand at
        // the next key. A repeated key overwrites the earlier value.
        if (text) {
            json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
            if (!raw)
                return std::unexpected(raw.error());
            *text = json::json_raw_text(*raw);
            return {};
        }
        if (number) {
            json::JsonResult<int64_t> value = json::json_read_i64(reader);
            if (!value)
                return std::unexpected(value.error());
            *number = *value;
            return {};
        }
        return json::json_skip_value(reader);
    });
    if (!walked)
        return std::nullopt;
    return fields;
}

// Hands over each line that is not blank, without its line feed and without one carriage return
// before it. The last line needs no line feed. The views lead into `text`, so a callback must copy
// what it keeps.
template <class Each>
void each_line(std::string_view text, Each&& each)
{
    // A bounded walk: the file was read with a size cap.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!text::trim_unicode_white_space(line).empty())
            each(line);
    }
}

void write_common(json::JsonWriter& w, uint64_t time_ms, uint32_t count)
{
    json::jsonw_key(w, "m");
    json::jsonw_u64(w, time_ms);
    json::jsonw_key(w, "n");
    json::jsonw_u64(w, count);
}

// Ad hoc roles have no name to compare, so two of them never match here; role_history_insert pairs
// them by hash instead.
bool same_role(const RoleUse& a, const RoleUse& b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == RoleKind::Builtin)
        return a.slug == b.slug;
    if (a.kind == RoleKind::Custom)
        return a.scope == b.scope && a.slug == b.slug;
    return false;
}

// The file as read back: a missing, oversized, unreadable or non-regular one is empty.
std::string history_text(const std::filesystem::path& path)
{
    if (role_history_path_check(path))
        if (Result<std::string> text = state::read_text_file(path.string(), ROLE_HISTORY_READ_MAX))
            return std::move(*text);
    return std::string();
}

// Reads, changes and writes one history file under its named lock.
template <class Change>
Result<void> history_update(const std::filesystem::path& dir, std::string_view file, std::string_view lock_name,
                            Change&& change)
{
    // The directory is made first because the lock is taken in it, and at a first use it may not
    // exist yet.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return std::unexpected(Error::from_errno("mkdir", error.value(), dir.string()));
    // Held until the function returns, so it covers the read, the change and the commit. Without
    // it, two writers could start from the same text and the later commit would lose the earlier
    // one's entry.
    state::FileLock lock = QUARNEL_TRY(state::data_lock_acquire(dir, lock_name, ROLE_LOCK_WAIT_SECONDS));
    const std::filesystem::path path = dir / file;
    // history_text turns a refused path into empty text, so the refusal has to be reported here,
    // before a commit is tried.
    QUARNEL_TRY(role_history_path_check(path));
    return role_history_commit(path, change(history_text(path)));
}

} // namespace

// A builtin is known by its slug, since its text differs between languages. The other kinds hash
// their normalized text, so a text typed by hand and the same text in a role file get one hash and
// can be folded together.
uint64_t role_identity_hash(const RoleUse& role)
{
    return state::fnv1a_64(role.kind == RoleKind::Builtin ? role.slug : agent::role_text_normalize(role.text));
}

// The hash is computed from the kind and the slug or text, so these must be set before the call.
// The count of 1 is a start value that role_history_insert replaces.
RoleUse role_history_entry_new(RoleUse role, uint64_t last_used)
{
    role.hash = role_identity_hash(role);
    role.time_ms = last_used;
    role.count = 1;
    return role;
}

// Presets are tried first and must equal the text exactly, in either language. Role files are
// compared by normalized text, and the first match wins. A text that matches neither stays ad hoc.
RoleUse role_use_classify(const RoleCatalog& catalog, std::string_view text, uint64_t now_ms)
{
    RoleUse use;
    for (const RolePresetRow& preset : catalog.presets)
        if (preset.english == text || preset.russian == text) {
            // The text is left empty, because a builtin is looked up by its slug and its history
            // line carries no text.
            use.kind = RoleKind::Builtin;
            use.slug = preset.slug;
            return role_history_entry_new(std::move(use), now_ms);
        }
    const std::string normal = agent::role_text_normalize(text);
    // Kept as it was given, even when a file matches; the normalized form serves only the
    // comparison and the hash.
    use.text = std::string(text);
    use.kind = RoleKind::Adhoc;
    for (const RoleFileRow& file : catalog.files)
        if (agent::role_text_normalize(file.text) == normal) {
            use.kind = RoleKind::Custom;
            use.slug = file.slug;
            use.scope = file.scope;
            break;
        }
    return role_history_entry_new(std::move(use), now_ms);
}

// A missing file passes, because the first record creates it.
Result<void> role_history_path_check(const std::filesystem::path& path)
{
    std::error_code error;
    // Looks at the path itself; a plain status call would follow a link and report the type of its
    // target.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    // Tested before the error code, which may also be set when the file is simply missing.
    if (status.type() == std::filesystem::file_type::not_found)
        return {};
    if (error)
        return std::unexpected(Error::from_errno("stat", error.value(), path.string()));
    if (status.type() == std::filesystem::file_type::directory || status.type() == std::filesystem::file_type::symlink)
        return std::unexpected(Error::invalid("role history path is not a regular file"));
    // Anything else that is no regular file is refused by the open itself.
    if (Result<platform::Fd> file = agent::open_regular_file(path); !file)
        return std::unexpected(file.error());
    return {};
}

Result<void> role_history_commit(const std::filesystem::path& path, std::string_view bytes)
{
    // The first flag tells that the look at the path failed, where a missing file does not count
    // as failure; the second tells that a directory or link is there. The early test needs only
    // the second, while the check during the write refuses on either.
    const auto not_regular = [&path] {
        std::error_code error;
        const std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
        return std::pair{error && type != std::filesystem::file_type::not_found,
                         type == std::filesystem::file_type::directory || type == std::filesystem::file_type::symlink};
    };
    if (not_regular().second)
        return std::unexpected(Error::invalid("refusing to replace non-regular role history path"));
    // A directory or link put in its place while the new file was written is never replaced.
    Result<bool> written = state::write_file_atomic_checked(path, bytes, [&]() -> Result<bool> {
        const auto [failed, odd] = not_regular();
        if (failed || odd)
            return std::unexpected(Error::invalid("role history path changed before commit"));
        return true;
    });
    if (!written)
        return std::unexpected(written.error());
    return {};
}

// Lines are judged one by one: a line that fails a test is dropped and the others still load, in
// file order.
std::vector<RoleUse> role_history_parse(std::string_view text)
{
    std::vector<RoleUse> entries;
    each_line(text, [&](std::string_view line) {
        const std::optional<LineFields> fields = line_fields(line);
        if (!fields || !fields->k)
            return;
        const std::optional<RoleKind> kind = kind_of(*fields->k);
        if (!kind)
            return;
        RoleUse use;
        use.kind = *kind;
        // Builtin and custom roles are found again by slug, so a line without a valid one is
        // useless. Ad hoc roles have no slug.
        if (*kind != RoleKind::Adhoc) {
            if (!fields->s || !agent::role_slug_is_valid(*fields->s))
                return;
            use.slug = *fields->s;
        }
        if (*kind == RoleKind::Custom) {
            // A custom role must say whose it is, project or personal, because the same slug can
            // exist in both places.
            const std::optional<RoleScope> scope = fields->o ? scope_of(*fields->o) : std::nullopt;
            if (!scope || *scope == RoleScope::Builtin)
                return;
            use.scope = *scope;
        }
        if (*kind != RoleKind::Builtin) {
            // A custom role may lack its text, since its file can still supply it. An ad hoc role
            // is nothing but its text, so a blank one is dropped.
            use.text = fields->t.value_or("");
            if (*kind == RoleKind::Adhoc && text::trim_unicode_white_space(use.text).empty())
                return;
        }
        // Stands after the kind, slug and text are set, because the replacement hash is computed
        // from them.
        use.hash = fields->h ? hash_read(*fields->h) : 0;
        if (use.hash == 0)
            use.hash = role_identity_hash(use);
        // A missing or negative time becomes 0, which sorts as the oldest.
        use.time_ms = fields->m && *fields->m > 0 ? uint64_t(*fields->m) : 0;
        use.count = uint32_t(clamp_count(fields->n.value_or(1)));
        entries.push_back(std::move(use));
    });
    return entries;
}

// A file that cannot be read gives an empty list, not an error, so callers cannot tell it from a
// history without entries.
std::vector<RoleUse> role_history_read(const std::filesystem::path& path)
{
    return role_history_parse(history_text(path));
}

std::vector<RecentSlug> role_recent_slugs_read(const std::filesystem::path& path)
{
    return recent_slugs_parse(history_text(path));
}

// Writes one JSON object per line in the order given, with the members role_history_parse asks of
// each kind: a builtin has `k`, `s`, `h`, `m` and `n`, an ad hoc role has `t` in place of `s`.
std::string role_history_render(const std::vector<RoleUse>& entries)
{
    std::string out;
    for (const RoleUse& use : entries) {
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "k");
        json::jsonw_string(w, kind_word(use.kind));
        if (use.kind != RoleKind::Adhoc) {
            json::jsonw_key(w, "s");
            json::jsonw_string(w, use.slug);
        }
        if (use.kind == RoleKind::Custom) {
            json::jsonw_key(w, "o");
            json::jsonw_string(w, scope_word(use.scope));
        }
        // The text is stored for custom roles too, so that role_text_resolve can still show one
        // whose file is gone.
        if (use.kind != RoleKind::Builtin) {
            json::jsonw_key(w, "t");
            json::jsonw_string(w, use.text);
        }
        json::jsonw_key(w, "h");
        // Written as a string, because line_fields reads numbers as signed 64-bit values and a
        // hash of 2^63 or more would not fit.
        json::jsonw_string(w, text::hex_number(use.hash, 16));
        write_common(w, use.time_ms, use.count);
        json::jsonw_end_object(w);
        out += w.buffer;
        out += '\n';
    }
    return out;
}

// Slug and scope are both required. The Project scope is refused because this list belongs to the
// person, not to one project.
std::vector<RecentSlug> recent_slugs_parse(std::string_view text)
{
    std::vector<RecentSlug> entries;
    each_line(text, [&](std::string_view line) {
        const std::optional<LineFields> fields = line_fields(line);
        if (!fields || !fields->s || !agent::role_slug_is_valid(*fields->s) || !fields->o)
            return;
        const std::optional<RoleScope> scope = scope_of(*fields->o);
        if (!scope || *scope == RoleScope::Project)
            return;
        entries.push_back({*fields->s, *scope, fields->m && *fields->m > 0 ? uint64_t(*fields->m) : 0,
                           uint32_t(clamp_count(fields->n.value_or(1)))});
    });
    return entries;
}

// No text or hash is stored here; recent_roles_list looks both up afresh from the slug.
std::string recent_slugs_render(const std::vector<RecentSlug>& entries)
{
    std::string out;
    for (const RecentSlug& entry : entries) {
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "s");
        json::jsonw_string(w, entry.slug);
        json::jsonw_key(w, "o");
        json::jsonw_string(w, scope_word(entry.scope));
        write_common(w, entry.time_ms, entry.count);
        json::jsonw_end_object(w);
        out += w.buffer;
        out += '\n';
    }
    return out;
}

// Puts the new use in front and folds into it every entry that has its name or its hash. If one
// entry with count 3 matches by slug and another with count 5 by hash, both go and the new one
// gets 5 + 1 = 6.
void role_history_insert(std::vector<RoleUse>& entries, RoleUse use)
{
    uint32_t largest = 0;
    bool matched = false;
    // Points into `entries`. It stays valid because matched entries are not moved out and
    // `entries` is replaced only at the end.
    const RoleUse* named = nullptr;
    std::vector<RoleUse> kept;
    for (RoleUse& entry : entries) {
        const bool names = same_role(entry, use);
        if (!names && entry.hash != use.hash) {
            kept.push_back(std::move(entry));
            continue;
        }
        matched = true;
        largest = std::max(largest, entry.count);
        // A typed text that is a known role's text keeps the name it was recorded with.
        if (!named && entry.kind != RoleKind::Adhoc)
            named = &entry;
    }
    // Only an ad hoc use takes over a name; a use already classified keeps its own. The hash needs
    // no update, since an ad hoc use can match an entry only by an equal hash.
    if (use.kind == RoleKind::Adhoc && named) {
        use.kind = named->kind;
        use.slug = named->slug;
        use.scope = named->scope;
        use.text = named->text;
    }
    // Whatever count the caller set is overwritten here.
    use.count = matched ? count_after(largest) : 1;
    // Inserted before the cut, so with a full list the entry at the back is lost and not the new
    // one.
    kept.insert(kept.begin(), std::move(use));
    if (kept.size() > ROLE_HISTORY_MAX)
        kept.resize(ROLE_HISTORY_MAX);
    entries = std::move(kept);
}

// Slug and scope together name an entry, so a personal `tester` and a builtin `tester` are counted
// apart. The entry's time comes from the caller, its count from the entries it replaces.
void recent_slugs_insert(std::vector<RecentSlug>& entries, RecentSlug slug)
{
    uint32_t largest = 0;
    bool matched = false;
    std::erase_if(entries, [&](const RecentSlug& entry) {
        if (entry.slug != slug.slug || entry.scope != slug.scope)
            return false;
        matched = true;
        largest = std::max(largest, entry.count);
        return true;
    });
    slug.count = matched ? count_after(largest) : 1;
    entries.insert(entries.begin(), std::move(slug));
    if (entries.size() > ROLE_HISTORY_MAX)
        entries.resize(ROLE_HISTORY_MAX);
}

// Parsing and rendering run inside the callback, and therefore under the lock. Lines the parser
// refuses are not written back.
Result<void> role_history_record(const std::filesystem::path& sessions_dir, const RoleUse& use)
{
    return history_update(sessions_dir, ROLE_HISTORY_FILE, "roles", [&](const std::string& before) {
        std::vector<RoleUse> entries = role_history_parse(before);
        role_history_insert(entries, use);
        return role_history_render(entries);
    });
}

// Uses another lock name than the project history, so the two updates stay independent even if
// both directories are the same.
Result<void> recent_slugs_record(const std::filesystem::path& data_dir, const RecentSlug& slug)
{
    return history_update(data_dir, ROLE_RECENT_SLUGS_FILE, "roles-global", [&](const std::string& before) {
        std::vector<RecentSlug> entries = recent_slugs_parse(before);
        recent_slugs_insert(entries, slug);
        return recent_slugs_render(entries);
    });
}

// The journal is written first, then the histories, then the agent's duties, and the UI is told
// last. A post that returns true means the UI side is gone, and the job ends at that point with
// true.
bool role_job(agent::AgentState& agent, agent::LiveSession* journal, const AppEventSender& app,
              const std::optional<std::string>& role, const RoleJobPlace& place)
{
    const std::optional<agent::DutiesRecord>& duties = agent::agent_turn_scratch(agent).assembly.duties;
    const std::optional<std::string> current = duties ? std::optional<std::string>(duties->text) : std::nullopt;
    // Worked out before session_set_duties runs below. Comparing optionals keeps "no role" apart
    // from a role with empty text.
    const bool changed = role != current;
    // Without a journal nothing is stored, but the role still takes effect in this session.
    if (!journal) {
        // Notices are shown in the UI language through the translation tables.
        if (app_event_post(app, AppEventNotice{std::string(TEXT_ROLE_WINDOW_ONLY)}))
            return true;
    } else {
        // When the journal refuses the role, the job returns before the duties are touched, so the
        // agent and the journal keep agreeing on the old one.
        if (Result<void> stored = agent::session_set_persona(*journal, role); !stored) {
            // The UI gets the role still in effect back with the reason.
            if (app_event_post(app, AppEventRoleDraftReady{"", false, current.value_or("")}))
                return true;
            return app_event_post(app, AppEventNotice{state::translate_filled(TEXT_ROLE_NOT_CHANGED,
                                                                              {stored.error().message()})});
        }
        // The histories are bookkeeping: their failures never stop the role, they are only told.
        const std::filesystem::path dir = agent::session_journal_path(*journal).parent_path();
        // Setting the same role again or clearing it is not counted as a use, and a journal path
        // without a directory leaves no place for a history.
        if (changed && role && !dir.empty()) {
            const RoleUse use = role_use_classify(place.catalog, *role, place.now_ms);
            Result<void> recorded = role_history_record(dir, use);
            // Project and ad hoc roles stay out of the person's list, which other projects read
            // too.
            const bool global = use.kind == RoleKind::Builtin ||
                                (use.kind == RoleKind::Custom && use.scope == RoleScope::Personal);
            // Runs only if the project's history was written, so `recorded` holds the first
            // failure and at most one notice is posted.
            if (recorded && global && place.data_dir && agent::role_slug_is_valid(use.slug))
                recorded = recent_slugs_record(*place.data_dir,
                                               {use.slug, use.kind == RoleKind::Builtin ? RoleScope::Builtin
                                                                                        : RoleScope::Personal,
                                                place.now_ms, 1});
            if (!recorded && app_event_post(app, AppEventNotice{recorded.error().message()}))
                return true;
        }
    }
    // Reached even when a history could not be written, as long as the UI is still there.
    session_set_duties(agent, role);
    // A cleared role goes to the UI as empty text.
    return app_event_post(app, AppEventRoleDraftReady{"", false, role.value_or("")});
}

} // namespace quarnel::session
