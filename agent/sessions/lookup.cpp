#include "agent/sessions/lookup.h"

#include "json/reader.h"
#include "platform/file.h"
#include "state/fs/text_file.h"
#include "text/lines.h"
#include "text/utf8.h"

#include <algorithm>
#include <map>

namespace quarnel::agent {

namespace {

namespace fs = std::filesystem;

// The catalog is a few lines per session; a file past this size is not a catalog of ours.
constexpr size_t CATALOG_MAX_BYTES = 64u << 20;

// The id and time of one catalog line; none when the line does not read as an object with a
// string `id` and a whole-number `used`.
std::optional<CatalogSession> catalog_line_read(std::string_view line)
{
    json::JsonReader reader(line);
    if (!json::json_begin_object(reader))
        return std::nullopt;
    std::optional<std::string> id;
    std::optional<uint64_t> used;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            break;
        if ((*key)->bytes == "id") {
            auto raw = json::json_read_string(reader);
            if (!raw)
                return std::nullopt;
            std::string text;
            if (!json::json_unescape_into(raw->bytes, text))
                return std::nullopt;
            id = std::move(text);
        } else if ((*key)->bytes == "used") {
            auto value = json::json_read_i64(reader);
            if (!value || *value < 0)
                return std::nullopt;
            used = static_cast<uint64_t>(*value);
        } else if (!json::json_skip_value(reader)) {
            return std::nullopt;
        }
    }
    if (!id || !used)
        return std::nullopt;
    return CatalogSession{std::move(*id), *used};
}

// An id names a file in the session directory itself: never a path of its own.
bool catalog_id_is_plain(std::string_view id)
{
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos && text::utf8_is_valid(id);
}

bool catalog_journal_present(const fs::path& journal)
{
    Result<std::optional<platform::EntryType>> type = platform::entry_type(journal);
    return type && *type == platform::EntryType::File;
}

} // namespace

Result<std::vector<CatalogSession>> session_catalog_sessions(const fs::path& session_dir)
{
    Result<std::string> bytes = state::read_text_file((session_dir / "catalog").string(), CATALOG_MAX_BYTES);
    if (!bytes) {
        if (bytes.error().kind() == ErrorKind::NotFound)
            return std::vector<CatalogSession>();
        return std::unexpected(bytes.error());
    }
    // The latest use of each id, and the line that said it last.
    std::map<std::string, std::pair<uint64_t, size_t>> latest;
    size_t line_number = 0;
    for (std::string_view line : text::split_lines(*bytes)) {
        ++line_number;
        std::optional<CatalogSession> entry = catalog_line_read(line);
        if (!entry || !catalog_id_is_plain(entry->id))
            continue;
        auto [it, fresh] = latest.try_emplace(entry->id, entry->used, line_number);
        if (!fresh && entry->used >= it->second.first)
            it->second = {entry->used, line_number};
    }
    std::vector<std::pair<std::pair<uint64_t, size_t>, std::string>> ordered;
    for (auto& [id, when] : latest)
        if (catalog_journal_present(session_dir / (id + ".jsonl")))
            ordered.emplace_back(when, id);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<CatalogSession> sessions;
    sessions.reserve(ordered.size());
    for (auto& [when, id] : ordered)
        sessions.push_back({std::move(id), when.first});
    return sessions;
}

Result<std::optional<fs::path>> session_catalog_list(const fs::path& session_dir)
{
    // A project whose session directory was never made has no sessions.
    std::error_code error;
    if (!fs::exists(session_dir, error) && !error)
        return std::optional<fs::path>();
    const std::vector<CatalogSession> sessions = QUARNEL_TRY(session_catalog_sessions(session_dir));
    if (sessions.empty())
        return std::optional<fs::path>();
    return std::optional<fs::path>(session_dir / (sessions.front().id + ".jsonl"));
}

std::string session_resume_error(state::UiLanguage language, std::string_view name)
{
    // The Russian twin stands here: the name sits inside the sentence.
    std::string text = language == state::UiLanguage::Russian ? "для этого каталога нет сессии `" : "there is no session `";
    text += name;
    text += language == state::UiLanguage::Russian ? "`" : "` for this directory";
    return text;
}

std::optional<std::filesystem::path> session_select_journal(const std::filesystem::path& session_dir,
                                                            std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    std::vector<std::string> stems;
    // A directory of sessions is bounded by what one person makes; the bound keeps a runaway one
    // from taking the worker.
    constexpr size_t LIST_LIMIT = 1u << 20;
    const Result<void> listed = platform::list_directory(session_dir, LIST_LIMIT, [&](const platform::DirEntry& entry) {
        constexpr std::string_view EXTENSION = ".jsonl";
        if (entry.name.size() > EXTENSION.size() && entry.name.ends_with(EXTENSION))
            stems.push_back(entry.name.substr(0, entry.name.size() - EXTENSION.size()));
        return true;
    });
    if (!listed)
        return std::nullopt;
    std::sort(stems.begin(), stems.end());
    std::optional<std::string> only;
    size_t starting = 0;
    for (const std::string& stem : stems) {
        if (stem == name)
            return session_dir / (stem + ".jsonl");
        if (stem.starts_with(name)) {
            ++starting;
            only = stem;
        }
    }
    if (starting != 1)
        return std::nullopt;
    return session_dir / (*only + ".jsonl");
}

} // namespace quarnel::agent
