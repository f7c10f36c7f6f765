/*
 * Adds one allow rule to a TOML rules file by editing its text in place, so that everything around
 * the insertion stays as it was. Under a lock, the text is read, checked for the same rule,
 * searched for the project's section and its allow array, edited at one point and written back
 * atomically. The search yields byte offsets into that exact text, so they hold only until the
 * first edit.
 */
#include "agent/permissions/rules/rules_writer.h"

#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/rules/rules_file.h"
#include "platform/file.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "state/fs/text_file.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstdio>

namespace quarnel::agent {

namespace {

constexpr unsigned CONFIG_DIR_MODE = 0700;
constexpr uint64_t RULES_LOCK_WAIT_SECONDS = 10;
constexpr std::string_view FRESH_FILE_COMMENT =
    "# quarnel: your own permission rules, one [project.\"\u2026\"] section per project directory";

bool only_white_space(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; });
}

} // namespace

std::string toml_quote_string(std::string_view text)
{
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        // A zero step length counts as one byte, so the loop always advances, and an invalid
        // sequence is written as U+FFFD.
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        const char32_t cp = step.valid ? step.code_point : 0xFFFD;
        if (cp == '\t')
            out += "\\t";
        else if (cp == '\n')
            out += "\\n";
        else if (cp == '\r')
            out += "\\r";
        else if (cp == '"')
            out += "\\\"";
        else if (cp == '\\')
            out += "\\\\";
        else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
            out += escaped;
        } else if (!step.valid) {
            text::utf8_push(out, 0xFFFD);
        } else {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    out += '"';
    return out;
}

Result<std::string> rules_file_read_text(const std::filesystem::path& path)
{
    auto text = state::read_text_file(path.string(), RULES_FILE_MAX_BYTES);
    if (!text) {
        // A missing file reads as empty text, so the first remembered rule can create it.
        if (text.error().kind() == ErrorKind::NotFound)
            return std::string();
        return std::unexpected(text.error());
    }
    if (!text::utf8_is_valid(*text))
        return std::unexpected(Error::invalid(path.string() + " is not valid UTF-8: it is left as it is"));
    return text;
}

SectionLocation rules_file_locate_section(std::string_view text, const std::optional<std::filesystem::path>& project)
{
    SectionLocation location;
    RulesReader reader{text};
    // Without a project the top level is wanted: it is in scope from the start and ends at the
    // first header.
    bool in_scope = !project.has_value();
    while (true) {
        const RulesItem item = rules_file_next_item(reader);
        if (item.kind == RulesItemKind::End)
            break;
        if (item.kind == RulesItemKind::Header) {
            in_scope = project && item.project_key && project_section_matches(*item.project_key, *project);
            // If the section appears twice, the first body start is kept, while the allow array
            // below is overwritten by each later one, so the last wins.
            if (in_scope && !location.section_found) {
                location.section_found = true;
                location.body_start = reader.pos;
            }
            continue;
        }
        if (in_scope && item.kind == RulesItemKind::Array && item.key == "allow") {
            location.allow_array = reader.allow_has_string ? AllowArrayState::NonEmpty : AllowArrayState::Empty;
            location.allow_open = reader.allow_open;
            location.allow_close = reader.allow_close;
            location.allow_after_last = reader.allow_after_last;
        }
    }
    return location;
}

void rules_file_insert_line(std::string& text, std::string_view line, bool section_found, size_t body_start,
                            const std::filesystem::path& project)
{
    if (section_found) {
        const size_t at = std::min(body_start, text.size());
        // The header is the last line and has no newline, so one is added first; otherwise the key
        // would land on the header's own line.
        if (at == text.size() && !text.empty() && !text.ends_with('\n')) {
            text += '\n';
            text.append(line);
        } else {
            text.insert(at, line);
        }
        return;
    }
    if (only_white_space(text)) {
        text = std::string(FRESH_FILE_COMMENT) + "\n";
    } else {
        // Ends an unfinished last line, then leaves a blank line before the new section: "a = 1"
        // is followed by "\n\n[project.".
        if (!text.ends_with('\n'))
            text += '\n';
        text += '\n';
    }
    text += "[project." + toml_quote_string(project.string()) + "]\n";
    text.append(line);
}

Result<void> rule_remember_allow(const std::filesystem::path& config_dir, const std::filesystem::path& project,
                                 std::string_view rule)
{
    // Quoting would turn the bad bytes into U+FFFD, and the section would then name a different
    // path.
    if (!text::utf8_is_valid(project.string()))
        return std::unexpected(Error::invalid("the project's path is not UTF-8 and cannot name its section"));
    QUARNEL_TRY(platform::create_directories(config_dir, CONFIG_DIR_MODE));
    // Taken before the read and held until return, so another writer using this lock cannot change
    // the file between the read and the write.
    state::FileLock lock = QUARNEL_TRY(state::data_lock_acquire(config_dir, RULES_FILE_NAME, RULES_LOCK_WAIT_SECONDS));
    const std::filesystem::path path = config_dir / RULES_FILE_NAME;
    std::string text = QUARNEL_TRY(rules_file_read_text(path));
    if (auto parsed = rule_parse(rule, RuleOrigin::Personal)) {
        RuleSet existing;
        rules_file_parse(text, false, project, existing);
        // Rules are compared by parsed tool and pattern, not by their spelling in the file.
        const bool present = std::any_of(existing.allow.begin(), existing.allow.end(), [&](const PermissionRule& own) {
            return own.tool == parsed->tool && own.pattern == parsed->pattern;
        });
        if (present)
            return {};
    }
    const std::string quoted = toml_quote_string(rule);
    const SectionLocation location = rules_file_locate_section(text, project);
    switch (location.allow_array) {
    case AllowArrayState::Empty:
        // The offset is that of '[', so the string goes just behind it: [] becomes ["x"].
        text.insert(location.allow_open + 1, quoted);
        break;
    case AllowArrayState::NonEmpty: {
        const std::string_view inside =
            std::string_view(text).substr(location.allow_open, location.allow_close - location.allow_open);
        const bool multi_line = inside.find('\n') != std::string_view::npos;
        // Inserting right after the last string keeps a trailing comma or comment behind the new
        // one: ["a",] becomes ["a", "b",]. An array spread over lines gets the rule on a line of
        // its own.
        text.insert(location.allow_after_last, (multi_line ? ",\n  " : ", ") + quoted);
        break;
    }
    case AllowArrayState::Absent:
        rules_file_insert_line(text, "allow = [" + quoted + "]\n", location.section_found, location.body_start, project);
        break;
    }
    return state::write_file_atomic(path, text);
}

} // namespace quarnel::agent
