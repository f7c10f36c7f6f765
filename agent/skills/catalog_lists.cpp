// agent/skills/catalog_lists.cpp: the catalogue's list answers and the saved list's lines.
#include "agent/skills/catalog.h"

#include "json/text.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"
#include "state/lang/ui_text.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

// A string where one is expected; any other value is skipped and read as empty text.
JsonResult<std::string> string_or_empty(JsonReader& reader)
{
    if (reader.peek() == '"')
        return json::json_read_owned_string(reader);
    if (JsonResult<void> skipped = json::json_skip_value(reader); !skipped)
        return std::unexpected(skipped.error());
    return std::string();
}

// A JSON integer (below 1 gives 0), or a string of decimal digits with an optional '+'; any other
// value gives 0.
JsonResult<uint64_t> installs_read(JsonReader& reader)
{
    if (reader.peek() == '"') {
        auto text = json::json_read_owned_string(reader);
        if (!text)
            return std::unexpected(text.error());
        return text::parse_u64(text::trim_unicode_white_space(*text), text::LeadingPlus::allowed).value_or(0);
    }
    auto raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    const std::string_view token = *raw;
    if (token.empty() || token.front() == '-')
        return uint64_t{0};
    return text::parse_u64(token).value_or(0);
}

struct EntryDraft {
    SkillsCatalogEntry entry;
    std::string id;
    std::string group;
};

JsonResult<void> entry_member(JsonReader& reader, const JsonRawStr& key, EntryDraft& draft)
{
    SkillsCatalogEntry& e = draft.entry;
    const auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
    if (is("skillId") || is("slug") || is("id") || is("name") || is("repo") || is("source") || is("topSource") ||
        is("description") || is("group")) {
        auto text = string_or_empty(reader);
        if (!text)
            return std::unexpected(text.error());
        if (is("skillId") || is("slug")) {
            if (e.skill.empty())
                e.skill = std::move(*text);
        } else if (is("id")) {
            draft.id = std::move(*text);
        } else if (is("name")) {
            e.name = std::move(*text);
        } else if (is("description")) {
            e.description = std::move(*text);
        } else if (is("group")) {
            draft.group = std::move(*text);
        } else if (e.source.empty()) {
            e.source = std::move(*text);
        }
        return {};
    }
    if (is("installs")) {
        auto installs = installs_read(reader);
        if (!installs)
            return std::unexpected(installs.error());
        e.installs = *installs;
        return {};
    }
    if (is("isOfficial") || is("official")) {
        const int next = reader.peek();
        if (next == 't' || next == 'f') {
            auto flag = json::json_read_bool(reader);
            if (!flag)
                return std::unexpected(flag.error());
            e.official = *flag;
            return {};
        }
        e.official = false;
    }
    return json::json_skip_value(reader);
}

SkillsCatalogEntry entry_complete(EntryDraft draft, std::string_view default_label)
{
    SkillsCatalogEntry e = std::move(draft.entry);
    if (e.skill.empty()) {
        const size_t slash = draft.id.rfind('/');
        e.skill = slash == std::string::npos ? draft.id : draft.id.substr(slash + 1);
    }
    if (e.name.empty())
        e.name = e.skill;
    if (!text::trim_unicode_white_space(draft.group).empty())
        e.label = std::move(draft.group);
    else
        e.label = e.official ? "official" : std::string(default_label);
    return e;
}

JsonResult<void> entries_read(JsonReader& reader, std::string_view default_label, std::vector<SkillsCatalogEntry>& out,
                              bool& bad)
{
    out.clear();
    return json::json_each_element(reader, [&]() -> JsonResult<void> {
        if (reader.peek() != '{') {
            bad = true;
            return json::json_skip_value(reader);
        }
        EntryDraft draft;
        JsonResult<void> walked = json::json_each_member(
            reader, [&](const JsonRawStr& key) -> JsonResult<void> { return entry_member(reader, key, draft); });
        if (!walked)
            return walked;
        SkillsCatalogEntry entry = entry_complete(std::move(draft), default_label);
        if (skill_name_valid(entry.skill) && skill_source_parse(entry.source))
            out.push_back(std::move(entry));
        return {};
    });
}

void field_push(std::string& line, std::string_view field)
{
    for (char c : field)
        line.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
}

std::optional<SkillsCatalogEntry> cache_line_parse(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    std::vector<std::string_view> fields;
    while (fields.size() < 6) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            break;
        fields.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    fields.push_back(line);
    if (fields.size() < 5)
        return std::nullopt;
    SkillsCatalogEntry e;
    e.skill = std::string(fields[0]);
    e.source = std::string(fields[1]);
    e.name = std::string(fields[2]);
    const std::optional<uint64_t> installs = text::parse_u64(fields[3], text::LeadingPlus::allowed);
    if (!skill_name_valid(e.skill) || !skill_source_parse(e.source) || !installs)
        return std::nullopt;
    e.installs = *installs;
    e.official = fields[4] == "true" || fields[4] == "1";
    if (e.name.empty())
        e.name = e.skill;
    if (fields.size() > 5)
        e.label = std::string(fields[5]);
    if (e.label.empty())
        e.label = e.official ? "official" : "trending";
    if (fields.size() > 6)
        e.description = std::string(fields[6]);
    return e;
}

} // namespace

Result<std::vector<SkillsCatalogEntry>> skills_catalog_list_parse(std::string_view body, std::string_view default_label)
{
    JsonReader reader(body);
    std::vector<SkillsCatalogEntry> entries;
    bool bad = false;
    bool found = false;
    JsonResult<void> walked;
    const int first = reader.peek();
    if (first == '[') {
        found = true;
        walked = entries_read(reader, default_label, entries, bad);
    } else if (first == '{') {
        walked = json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
            if (!json::json_key_equals(key, "skills"))
                return json::json_skip_value(reader);
            found = true;
            if (reader.peek() != '[') {
                bad = true;
                return json::json_skip_value(reader);
            }
            return entries_read(reader, default_label, entries, bad);
        });
    }
    if (!found || bad || !walked)
        return std::unexpected(Error(ErrorKind::Io, std::string(SKILLS_CATALOG_NAME) + ": " +
                                                        state::ui_text("the list of skills is not JSON")));
    return entries;
}

std::string skills_catalog_cache_line(const SkillsCatalogEntry& entry)
{
    std::string line;
    field_push(line, entry.skill);
    line += '\t';
    field_push(line, entry.source);
    line += '\t';
    field_push(line, entry.name);
    line += '\t';
    line += std::to_string(entry.installs);
    line += '\t';
    line += entry.official ? '1' : '0';
    line += '\t';
    field_push(line, entry.label);
    line += '\t';
    field_push(line, entry.description);
    line += '\n';
    return line;
}

std::optional<std::vector<SkillsCatalogEntry>> skills_catalog_cache_parse(std::string_view text)
{
    std::vector<SkillsCatalogEntry> entries;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::optional<SkillsCatalogEntry> entry = cache_line_parse(line);
        if (!entry)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<std::vector<SkillsCatalogEntry>> skills_catalog_cache_read(const std::filesystem::path& path,
                                                                         CacheAge max_age)
{
    auto facts = platform::path_facts(path, platform::FollowLinks::Yes);
    if (!facts)
        return std::nullopt;
    const int64_t now = platform::wall_clock_ns();
    if (facts->modified_ns > now)
        return std::nullopt;
    // The age in whole seconds and the rest, compared with the limit without overflow.
    const uint64_t age = static_cast<uint64_t>(now - facts->modified_ns);
    const uint64_t age_secs = age / 1000000000u;
    const uint32_t age_nanos = static_cast<uint32_t>(age % 1000000000u);
    if (age_secs > max_age.secs || (age_secs == max_age.secs && age_nanos > max_age.nanos))
        return std::nullopt;
    auto bytes = state::read_text_file(path.string(), SKILLS_CATALOG_ANSWER_MAX);
    if (!bytes || !text::utf8_is_valid(*bytes))
        return std::nullopt;
    return skills_catalog_cache_parse(*bytes);
}

} // namespace quarnel::agent
