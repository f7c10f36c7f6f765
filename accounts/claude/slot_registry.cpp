// accounts/claude/slot_registry.cpp: accounts.json, its lock, adoption and legacy import.
#include "accounts/claude/slot_registry.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>


#include "json/reader.h"
#include "json/text.h"
#include "json/writer.h"
#include "platform/dir_handle.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/flock.h"
#include "state/fs/atomic_write.h"
#include "state/fs/dirs.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace fs = std::filesystem;
namespace {

// .claude.json also keeps the CLI's project history, so it may be large.
constexpr size_t STORE_FILE_MAX_BYTES = 64u << 20;
constexpr auto REGISTRY_LOCK_WAIT = std::chrono::seconds(10);
constexpr auto REGISTRY_LOCK_POLL = std::chrono::milliseconds(5);

Error registry_invalid() { return Error::invalid(std::string(CLAUDE_REGISTRY_INVALID)); }

bool path_is_link(const fs::path& path) {
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return type && *type == platform::EntryType::Symlink;
}

// A decimal unsigned 32-bit number without sign or leading zero.
std::optional<uint32_t> registry_u32(std::string_view raw) {
    if (raw.empty() || (raw.size() > 1 && raw[0] == '0'))
        return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec != std::errc() || end != raw.data() + raw.size())
        return std::nullopt;
    return value;
}

// Nesting depth of a text already known to be valid JSON.
size_t registry_json_depth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

std::optional<std::string> registry_string(json::JsonReader& reader) {
    auto raw = json::json_read_string(reader);
    if (!raw)
        return std::nullopt;
    std::string text;
    if (!json::json_unescape_strict_into(raw->bytes, text) || !text::utf8_is_valid(text))
        return std::nullopt;
    return text;
}

std::optional<std::string> registry_nullable_string(json::JsonReader& reader, bool& ok) {
    if (reader.peek() == 'n') {
        ok = static_cast<bool>(json::json_read_null(reader));
        return std::nullopt;
    }
    std::optional<std::string> text = registry_string(reader);
    ok = text.has_value();
    return text;
}

// Reads one account object of accounts.json.
std::optional<ClaudeSlotRecord> registry_account_read(json::JsonReader& reader, std::string name) {
    if (!json::json_begin_object(reader))
        return std::nullopt;
    ClaudeSlotRecord record{std::move(name), {}, {}, {}, 0};
    bool seen[4] = {false, false, false, false};
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            break;
        const json::JsonRawStr& k = **key;
        int slot = json::json_key_equals(k, "email")     ? 0
                   : json::json_key_equals(k, "profile") ? 1
                   : json::json_key_equals(k, "number")  ? 2
                   : json::json_key_equals(k, "source")  ? 3
                                                         : -1;
        if (slot < 0 || seen[slot])
            return std::nullopt;
        seen[slot] = true;
        bool ok = true;
        if (slot == 0) {
            std::optional<std::string> email = registry_string(reader);
            if (!email || !email_address_plausible(*email))
                return std::nullopt;
            record.email = std::move(*email);
        } else if (slot == 1) {
            record.profile = registry_nullable_string(reader, ok);
            if (!ok || (record.profile && !claude_profile_path_valid(*record.profile)))
                return std::nullopt;
        } else if (slot == 2) {
            auto raw = json::json_read_raw_value(reader);
            std::optional<uint32_t> number = raw ? registry_u32(*raw) : std::nullopt;
            if (!number)
                return std::nullopt;
            record.number = *number;
        } else {
            record.source = registry_nullable_string(reader, ok);
            if (!ok)
                return std::nullopt;
        }
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3]))
        return std::nullopt;
    return record;
}

Result<ClaudeRegistry> registry_parse(std::string_view text) {
    if (!json::json_text_is_valid(text) || registry_json_depth(text) > 8)
        return std::unexpected(registry_invalid());
    json::JsonReader reader(text);
    if (!json::json_begin_object(reader))
        return std::unexpected(registry_invalid());
    ClaudeRegistry registry;
    bool seen_version = false, seen_accounts = false, seen_tombstones = false;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return std::unexpected(registry_invalid());
        if (!*key)
            break;
        const json::JsonRawStr& k = **key;
        if (json::json_key_equals(k, "version") && !seen_version) {
            seen_version = true;
            auto raw = json::json_read_raw_value(reader);
            if (!raw || *raw != "1")
                return std::unexpected(registry_invalid());
        } else if (json::json_key_equals(k, "accounts") && !seen_accounts) {
            seen_accounts = true;
            if (!json::json_begin_object(reader))
                return std::unexpected(registry_invalid());
            for (;;) {
                auto name_key = json::json_next_key(reader);
                if (!name_key)
                    return std::unexpected(registry_invalid());
                if (!*name_key)
                    break;
                std::string name;
                if (!json::json_unescape_strict_into((*name_key)->bytes, name) || !claude_slot_name_valid(name))
                    return std::unexpected(registry_invalid());
                for (const ClaudeSlotRecord& earlier : registry.records)
                    if (earlier.name == name)
                        return std::unexpected(registry_invalid());
                std::optional<ClaudeSlotRecord> record = registry_account_read(reader, std::move(name));
                if (!record)
                    return std::unexpected(registry_invalid());
                registry.records.push_back(std::move(*record));
            }
        } else if (json::json_key_equals(k, "tombstones") && !seen_tombstones) {
            seen_tombstones = true;
            if (!json::json_begin_array(reader))
                return std::unexpected(registry_invalid());
            for (;;) {
                auto more = json::json_array_has_next(reader);
                if (!more)
                    return std::unexpected(registry_invalid());
                if (!*more)
                    break;
                std::optional<std::string> stone = registry_string(reader);
                if (!stone)
                    return std::unexpected(registry_invalid());
                registry.tombstones.insert(std::move(*stone));
            }
        } else {
            return std::unexpected(registry_invalid());
        }
    }
    if (!(seen_version && seen_accounts && seen_tombstones))
        return std::unexpected(registry_invalid());
    return registry;
}

std::optional<fs::path> claude_swap_dir(const state::EnvSource& env) {
    if (auto xdg = env.var("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "claude-swap";
    if (auto home = state::env_non_empty(env, "HOME"))
        return fs::path(*home) / ".local/share/claude-swap";
    if (auto profile = state::env_non_empty(env, "USERPROFILE"))
        return fs::path(*profile) / ".local/share/claude-swap";
    return std::nullopt;
}

struct ClaudeSwapEntry {
    std::string email;
    std::optional<std::string> alias;
    uint32_t number = 0;
};

Result<std::vector<ClaudeSwapEntry>> claude_swap_parse(std::string_view text) {
    if (!claude_json_check(text))
        return std::unexpected(registry_invalid());
    json::JsonReader reader(text);
    std::vector<ClaudeSwapEntry> entries;
    bool seen_accounts = false;
    bool ok = true;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (!json::json_key_equals(key, "accounts") || seen_accounts || !ok)
            return json::json_skip_value(reader);
        seen_accounts = true;
        if (reader.peek() != '{') {
            ok = false;
            return json::json_skip_value(reader);
        }
        return json::json_each_member(reader, [&](const json::JsonRawStr& number_key) -> json::JsonResult<void> {
            std::optional<uint32_t> number = number_key.has_backslash ? std::nullopt : registry_u32(number_key.bytes);
            bool good = number && *number != 0;
            for (const ClaudeSwapEntry& e : entries)
                good = good && e.number != *number;
            if (!good || reader.peek() != '{') {
                ok = false;
                return json::json_skip_value(reader);
            }
            ClaudeSwapEntry entry{{}, {}, *number};
            bool has_email = false;
            auto inner = json::json_each_member(reader, [&](const json::JsonRawStr& member) -> json::JsonResult<void> {
                if (json::json_key_equals(member, "email") && !has_email) {
                    std::optional<std::string> email = reader.peek() == '"' ? registry_string(reader) : std::nullopt;
                    if (!email || !email_address_plausible(*email)) {
                        ok = false;
                        return email ? json::JsonResult<void>{} : json::json_skip_value(reader);
                    }
                    entry.email = std::move(*email);
                    has_email = true;
                    return {};
                }
                if (json::json_key_equals(member, "alias") && reader.peek() != 'n') {
                    std::optional<std::string> alias = reader.peek() == '"' ? registry_string(reader) : std::nullopt;
                    if (!alias) {
                        ok = false;
                        return json::json_skip_value(reader);
                    }
                    if (!alias->empty()) {
                        if (!claude_slot_name_valid(*alias))
                            ok = false;
                        entry.alias = std::move(*alias);
                    }
                    return {};
                }
                return json::json_skip_value(reader);
            });
            if (!inner)
                return inner;
            if (!has_email)
                ok = false;
            for (const ClaudeSwapEntry& e : entries)
                if (entry.alias && e.alias == entry.alias)
                    ok = false;
            entries.push_back(std::move(entry));
            return {};
        });
    });
    if (!walked || !ok || !seen_accounts)
        return std::unexpected(registry_invalid());
    std::ranges::sort(entries, {}, &ClaudeSwapEntry::number);
    return entries;
}

bool registry_has_name(const ClaudeRegistry& registry, std::string_view name) {
    return std::ranges::any_of(registry.records, [&](const ClaudeSlotRecord& r) { return r.name == name; });
}

Result<void> claude_swap_import(ClaudeRegistry& registry, const fs::path& dir) {
    std::optional<std::string> text = QUARNEL_TRY(claude_store_file_read(dir, dir / "sequence.json"));
    if (!text)
        return {};
    std::vector<ClaudeSwapEntry> entries = QUARNEL_TRY(claude_swap_parse(*text));
    for (ClaudeSwapEntry& entry : entries) {
        const std::string number = std::to_string(entry.number);
        std::string name = entry.alias ? *entry.alias : number;
        std::string source = "legacy:" + dir.string() + ":" + number;
        if (registry.tombstones.contains(source) || registry.tombstones.contains("own:" + name) ||
            std::ranges::any_of(registry.records, [&](const ClaudeSlotRecord& r) { return r.source == source; }))
            continue;
        auto same = std::ranges::find(registry.records, name, &ClaudeSlotRecord::name);
        if (same != registry.records.end()) {
            if (same->profile && same->number == 0 && text::ascii_equal_nocase(same->email, entry.email)) {
                same->number = entry.number;
                same->source = std::move(source);
                continue;
            }
            name = number;
            if (registry_has_name(registry, name))
                name = claude_slot_name_from_email(registry.records, entry.email);
        }
        claude_registry_add(registry, {std::move(name), std::move(entry.email), std::nullopt, std::move(source), entry.number});
    }
    return {};
}

Result<void> registry_adopt_directories(ClaudeRegistry& registry, const fs::path& slots) {
    std::error_code ec;
    fs::directory_iterator it(slots, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory)
            return {};
        return std::unexpected(Error::from_errno("list", ec.value(), slots.string()));
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : it) {
        std::string name = entry.path().filename().string();
        if (!text::utf8_is_valid(name) || !claude_slot_name_valid(name))
            continue;
        std::error_code type_ec;
        if (!entry.is_symlink(type_ec) && entry.is_directory(type_ec))
            names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    for (std::string& name : names) {
        const fs::path home = slots / name;
        if (claude_store_path_unsafe(slots, home))
            continue;
        std::optional<std::string> email = QUARNEL_TRY(claude_home_email_read(home));
        if (!email)
            continue;
        std::string own = "own:" + name;
        claude_registry_add(registry, {name, std::move(*email), name, std::move(own), 0});
    }
    return {};
}

// The string member `inner` of the object member `outer`; `found_outer` says whether `outer` was there.
std::optional<std::string> home_nested_member(std::string_view text, std::string_view outer, std::string_view inner,
                                         bool& found_outer, bool& inner_is_string) {
    json::JsonReader reader(text);
    std::optional<std::string> found;
    found_outer = false;
    inner_is_string = false;
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (found_outer || !json::json_key_equals(key, outer))
            return json::json_skip_value(reader);
        found_outer = true;
        if (reader.peek() != '{')
            return json::json_skip_value(reader);
        return json::json_each_member(reader, [&](const json::JsonRawStr& member) -> json::JsonResult<void> {
            if (!inner_is_string && json::json_key_equals(member, inner) && reader.peek() == '"') {
                inner_is_string = true;
                found = registry_string(reader);
                return {};
            }
            return json::json_skip_value(reader);
        });
    });
    return found;
}

} // namespace

std::optional<fs::path> claude_slots_dir(const state::EnvSource& env) {
    std::optional<fs::path> data = state::data_dir_from_env(env);
    if (!data || !data->is_absolute())
        return std::nullopt;
    return *data / "claude-slots";
}

Result<ClaudeRegistry> claude_registry_load(const state::EnvSource& env) {
    const std::optional<fs::path> slots = claude_slots_dir(env);
    if (!slots)
        return std::unexpected(Error(ErrorKind::NotFound, std::string(CLAUDE_NO_DATA_DIR)));
    std::optional<std::string> text = QUARNEL_TRY(claude_store_file_read(*slots, *slots / "accounts.json"));
    ClaudeRegistry registry;
    if (text)
        registry = QUARNEL_TRY(registry_parse(*text));
    QUARNEL_TRY(registry_adopt_directories(registry, *slots));
    // An imported account names its legacy directory in its source; a path that is not UTF-8
    // could be written into accounts.json but never read back, which would refuse the registry.
    if (std::optional<fs::path> legacy = claude_swap_dir(env); legacy && text::utf8_is_valid(legacy->native()))
        QUARNEL_TRY(claude_swap_import(registry, *legacy));
    std::ranges::stable_sort(registry.records, {}, &ClaudeSlotRecord::name);
    return registry;
}

std::string claude_registry_write(const ClaudeRegistry& registry) {
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "version");
    json::jsonw_u64(w, 1);
    json::jsonw_key(w, "accounts");
    json::jsonw_begin_object(w);
    auto optional_string = [&w](const std::optional<std::string>& text) {
        if (text)
            json::jsonw_string(w, *text);
        else
            json::jsonw_null(w);
    };
    for (const ClaudeSlotRecord& record : registry.records) {
        json::jsonw_key(w, record.name);
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "email");
        json::jsonw_string(w, record.email);
        json::jsonw_key(w, "profile");
        optional_string(record.profile);
        json::jsonw_key(w, "number");
        json::jsonw_u64(w, record.number);
        json::jsonw_key(w, "source");
        optional_string(record.source);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_object(w);
    json::jsonw_key(w, "tombstones");
    json::jsonw_begin_array(w);
    for (const std::string& stone : registry.tombstones)
        json::jsonw_string(w, stone);
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

Result<state::FileLock> claude_registry_lock(const fs::path& slots_dir) {
    const fs::path path = slots_dir / "accounts.lock";
    if (claude_store_path_unsafe(slots_dir, path))
        return std::unexpected(registry_invalid());
    platform::Fd fd = QUARNEL_TRY(platform::open_file(
        path, {.access = platform::FileAccess::ReadWrite, .create = true, .follow_link = false}));
    const auto deadline = std::chrono::steady_clock::now() + REGISTRY_LOCK_WAIT;
    for (;;) {
        const Result<platform::LockTry> tried = platform::try_lock_exclusive(fd);
        if (!tried)
            return std::unexpected(platform::error_on_path("lock", tried.error(), path));
        if (*tried == platform::LockTry::Locked)
            return state::FileLock(std::move(fd));
        if (*tried == platform::LockTry::NotSupported)
            return std::unexpected(Error::from_errno("lock", EOPNOTSUPP, path.string()));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(Error(ErrorKind::TimedOut, std::string(CLAUDE_REGISTRY_BUSY)));
        std::this_thread::sleep_for(REGISTRY_LOCK_POLL);
    }
}

Result<void> claude_registry_store(const fs::path& slots_dir, const ClaudeRegistry& registry) {
    const fs::path path = slots_dir / "accounts.json";
    if (claude_store_path_unsafe(slots_dir, path))
        return std::unexpected(registry_invalid());
    return state::write_file_atomic(path, claude_registry_write(registry));
}

void claude_registry_add(ClaudeRegistry& registry, ClaudeSlotRecord record) {
    if (registry.tombstones.contains("own:" + record.name) ||
        (record.source && registry.tombstones.contains(*record.source)) || registry_has_name(registry, record.name))
        return;
    registry.records.push_back(std::move(record));
}

ClaudeFound claude_registry_find(const std::vector<ClaudeSlotRecord>& records, std::string_view query) {
    std::string_view digits = query.starts_with('+') ? query.substr(1) : query;
    std::optional<uint32_t> number;
    if (!digits.empty() && std::ranges::all_of(digits, text::is_ascii_digit)) {
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc() && end == digits.data() + digits.size() && value != 0)
            number = value;
    }
    const ClaudeSlotRecord* found = nullptr;
    for (const ClaudeSlotRecord& record : records) {
        if (record.name != query && !(number && record.number == *number))
            continue;
        if (found)
            return "claude-code/" + std::string(query) + ": ambiguous alias or legacy number; use an unambiguous alias";
        found = &record;
    }
    if (found)
        return found;
    return std::monostate{};
}

std::optional<std::string> claude_slot_name_ambiguity(std::string_view query, const ClaudeRegistry& registry) {
    ClaudeFound found = claude_registry_find(registry.records, query);
    if (std::string* text = std::get_if<std::string>(&found))
        return std::move(*text);
    return std::nullopt;
}

std::vector<ClaudeSlotView> claude_slot_views(const std::vector<ClaudeSlotRecord>& records, const state::EnvSource& env) {
    const std::optional<fs::path> slots = claude_slots_dir(env);
    std::vector<ClaudeSlotView> views;
    for (const ClaudeSlotRecord& record : records) {
        ClaudeSlotView view{record.email, record.name, std::nullopt, record.number};
        if (record.profile && slots) {
            fs::path home = *slots / *record.profile;
            if (!claude_store_path_unsafe(*slots, home))
                view.home = std::move(home);
        }
        views.push_back(std::move(view));
    }
    return views;
}

std::vector<ClaudeSlotView> claude_slot_views_or_empty(const state::EnvSource& env) {
    Result<ClaudeRegistry> registry = claude_registry_load(env);
    if (!registry)
        return {};
    return claude_slot_views(registry->records, env);
}

std::string claude_slot_name_from_email(const std::vector<ClaudeSlotRecord>& records, std::string_view email) {
    const std::string_view local = email.substr(0, email.find('@'));
    std::string base;
    for (char c : local.substr(0, 32)) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
            base += c;
        else if (c >= 'A' && c <= 'Z')
            base += static_cast<char>(c - 'A' + 'a');
        else
            base += '-';
    }
    if (local.empty())
        base = "account";
    if (std::ranges::all_of(base, text::is_ascii_digit))
        base = "a-" + base.substr(0, 30);
    auto taken = [&](std::string_view name) {
        return std::ranges::any_of(records, [&](const ClaudeSlotRecord& r) { return r.name == name; });
    };
    if (claude_slot_name_valid(base) && !taken(base))
        return base;
    for (uint64_t n = 2;; ++n) {
        const std::string suffix = "-" + std::to_string(n);
        std::string candidate = base.substr(0, 32 - suffix.size()) + suffix;
        if (claude_slot_name_valid(candidate) && !taken(candidate))
            return candidate;
    }
}

bool claude_store_path_unsafe(const fs::path& base, const fs::path& target) {
    if (path_is_link(base))
        return true;
    const fs::path b = base.lexically_normal();
    const fs::path t = target.lexically_normal();
    const fs::path relative = t.lexically_relative(b);
    if (relative.empty() || *relative.begin() == "..")
        return true;
    fs::path step = b;
    for (const fs::path& part : relative) {
        if (part == ".")
            continue;
        step /= part;
        const Result<std::optional<platform::EntryType>> type = platform::entry_type(step);
        if (!type || !*type)
            return false; // what does not exist yet cannot be a link
        if (**type == platform::EntryType::Symlink)
            return true;
    }
    return false;
}

Result<void> claude_store_dir_ensure(const fs::path& base, const fs::path& dir) {
    if (claude_store_path_unsafe(base, dir))
        return std::unexpected(Error::invalid("a Claude store directory cannot be a symlink"));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(Error::from_errno("create", ec.value(), dir.string()));
    return {};
}

Result<std::optional<std::string>> claude_store_file_read(const fs::path& base, const fs::path& path) {
    if (claude_store_path_unsafe(base, path))
        return std::unexpected(registry_invalid());
    // A pipe or device put in place of a store file would hold the reader (and `auth`) forever.
    Result<platform::Fd> fd = platform::open_file(path, {.follow_link = false, .wait_on_pipe = false});
    if (!fd) {
        if (fd.error().kind() == ErrorKind::NotFound)
            return std::optional<std::string>{};
        return std::unexpected(fd.error());
    }
    if (const Result<platform::HandleFacts> facts = platform::handle_facts(*fd);
        facts && facts->type != platform::EntryType::File)
        return std::unexpected(registry_invalid());
    std::string text;
    char buffer[65536];
    for (;;) {
        const Result<size_t> got = platform::read_some(fd->get(), buffer);
        if (!got)
            return std::unexpected(platform::error_on_path("read", got.error(), path));
        if (*got == 0)
            break;
        text.append(buffer, *got);
        if (text.size() > STORE_FILE_MAX_BYTES)
            return std::unexpected(registry_invalid());
    }
    return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::string>> claude_home_email_read(const fs::path& home) {
    std::optional<std::string> text = QUARNEL_TRY(claude_store_file_read(home, home / ".claude.json"));
    if (!text)
        return std::optional<std::string>{};
    if (!claude_json_check(*text))
        return std::unexpected(registry_invalid());
    bool has_account = false, is_string = false;
    std::optional<std::string> email = home_nested_member(*text, "oauthAccount", "emailAddress", has_account, is_string);
    if (!has_account)
        return std::optional<std::string>{};
    if (!email || !email_address_plausible(*email))
        return std::unexpected(registry_invalid());
    return email;
}

std::optional<std::string> claude_default_home_email(const state::EnvSource& env) {
    std::optional<std::string> dir = state::env_non_empty(env, "CLAUDE_CONFIG_DIR");
    if (!dir)
        dir = state::env_non_empty(env, "HOME");
    if (!dir)
        dir = state::env_non_empty(env, "USERPROFILE");
    if (!dir)
        return std::nullopt;
    return claude_home_email_read(*dir).value_or(std::nullopt);
}

bool claude_slot_signed_in(const ClaudeSlotView& view) {
    if (!view.home)
        return false;
    Result<std::optional<std::string>> text = claude_store_file_read(*view.home, *view.home / ".credentials.json");
    if (!text || !*text)
        return false;
    const std::string_view trimmed = text::trim_bytes_if(**text, text::is_ascii_white_space);
    if (trimmed.empty())
        return false;
    bool has_oauth = false, is_string = false;
    (void)home_nested_member(trimmed, "claudeAiOauth", "accessToken", has_oauth, is_string);
    if (!has_oauth || is_string)
        return true;
    (void)home_nested_member(trimmed, "claudeAiOauth", "refreshToken", has_oauth, is_string);
    return is_string;
}

bool claude_slot_name_valid(std::string_view name) {
    if (name.empty() || name.starts_with('.'))
        return false;
    Result<state::AccountAddress> address = state::account_address_parse("claude-code/" + std::string(name));
    return address && address->alias == name;
}

bool claude_profile_path_valid(std::string_view profile) {
    const size_t slash = profile.find('/');
    if (slash == std::string_view::npos)
        return profile.find_first_of("\\:") == std::string_view::npos && claude_slot_name_valid(profile);
    const std::string_view id = profile.substr(slash + 1);
    return profile.substr(0, slash) == ".profiles" && !id.empty() &&
           std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; });
}

bool email_address_plausible(std::string_view email) {
    const size_t at = email.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= email.size() ||
        email.find('@', at + 1) != std::string_view::npos)
        return false;
    for (size_t pos = 0; pos < email.size();) {
        const text::Utf8Step step = text::utf8_decode_at(email, pos);
        const char32_t cp = step.code_point;
        if (text::is_unicode_white_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '<' ||
            cp == '>' || cp == '\\')
            return false;
        pos += step.length;
    }
    return true;
}

bool claude_slot_record_equal(const ClaudeSlotRecord& a, const ClaudeSlotRecord& b) { return a == b; }

bool claude_json_check(std::string_view text) { return json::json_text_is_valid(text); }

} // namespace quarnel::accounts
