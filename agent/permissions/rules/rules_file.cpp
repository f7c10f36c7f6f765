/*
 * Reads the personal and the project permission files into a RuleSet and puts it in force for a
 * session. permit_rules_reload loads the personal file before the project file, since project
 * allow rules are compared with the personal ones already in the set. Loading replaces bytes that
 * are not UTF-8, then rules_file_parse pulls items from rules_file_next_item and sorts them into
 * deny, ask, allow, unchecked domains, mode and notes. A project file can add deny and ask rules
 * and request the ask mode, but its allow rules end as notes. After a failed reload the earlier
 * rules stay.
 */
#include "agent/permissions/rules/rules_file.h"

#include "agent/permissions/checker_domain.h"
#include "agent/permissions/model_slots.h"
#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/rules/rules_writer.h"
#include "platform/file.h"
#include "state/fs/text_file.h"
#include "text/byte_order_mark.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// '\r' counts as a blank, so lines ending in CRLF read like the others; '\n' does not, because it
// ends an item.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void skip_blanks(RulesReader& r)
{
    while (r.pos < r.text.size() && blank(r.text[r.pos]))
        ++r.pos;
}

// Stops on the newline without taking it, so callers that watch for line ends still see it.
void skip_comment(RulesReader& r)
{
    if (r.pos < r.text.size() && r.text[r.pos] == '#')
        while (r.pos < r.text.size() && r.text[r.pos] != '\n')
            ++r.pos;
}

// Blanks, newlines and comments.
void skip_space_lines(RulesReader& r)
{
    while (r.pos < r.text.size()) {
        const char c = r.text[r.pos];
        if (blank(c) || c == '\n')
            ++r.pos;
        else if (c == '#')
            skip_comment(r);
        else
            break;
    }
}

// Drops the rest of the line whatever it holds; on a last line without a newline it moves to the
// end of the text.
void skip_past_newline(RulesReader& r)
{
    const size_t newline = r.text.find('\n', r.pos);
    r.pos = newline == std::string_view::npos ? r.text.size() : newline + 1;
}

// The caller passes 4 or 8 digits, which fit the 32 bits: `00e9` gives 0xE9. A single character
// that is no hex digit voids the whole value.
std::optional<uint32_t> hex_value(std::string_view digits)
{
    uint32_t value = 0;
    for (const char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// One string at the reader's position: "basic" with escapes, or 'literal'; it closes on its line.
std::optional<std::string> read_string(RulesReader& r)
{
    if (r.pos >= r.text.size())
        return std::nullopt;
    const char quote = r.text[r.pos];
    if (quote != '"' && quote != '\'')
        return std::nullopt;
    std::string out;
    // Scans with its own index and moves the reader only on success, so after a failure the reader
    // still stands at the opening quote and the caller can skip from there.
    size_t i = r.pos + 1;
    while (i < r.text.size()) {
        const char c = r.text[i];
        if (c == '\n')
            return std::nullopt;
        if (c == quote) {
            r.pos = i + 1;
            return out;
        }
        // Backslashes mean something in double quotes only; in single quotes they are copied,
        // which suits Windows paths.
        if (c == '\\' && quote == '"') {
            if (i + 1 >= r.text.size())
                return std::nullopt;
            const char e = r.text[i + 1];
            i += 2;
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
            case 'U': {
                const size_t count = e == 'u' ? 4 : 8;
                if (i + count > r.text.size())
                    return std::nullopt;
                auto value = hex_value(r.text.substr(i, count));
                // Surrogates and values above 0x10FFFF are no Unicode characters and have no valid
                // UTF-8 form, so the string fails.
                if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF))
                    return std::nullopt;
                text::utf8_push(out, static_cast<char32_t>(*value));
                i += count;
                break;
            }
            case '\n':
                return std::nullopt;
            default:
                // Covers `\"` and `\\`; any other escaped character stands for itself.
                out += e;
                break;
            }
            continue;
        }
        out += c;
        ++i;
    }
    return std::nullopt;
}

// `[ project . "key" ]`, or another section.
std::optional<std::string> read_header(RulesReader& r)
{
    // None means a section that is not for a project, or a malformed header. The reader then stops
    // wherever reading ended, inside the header, and the caller skips the rest of the line.
    ++r.pos; // '['
    skip_blanks(r);
    if (r.text.substr(r.pos, 7) != "project")
        return std::nullopt;
    r.pos += 7;
    skip_blanks(r);
    if (r.pos >= r.text.size() || r.text[r.pos] != '.')
        return std::nullopt;
    ++r.pos;
    skip_blanks(r);
    auto key = read_string(r);
    if (!key)
        return std::nullopt;
    skip_blanks(r);
    if (r.pos >= r.text.size() || r.text[r.pos] != ']')
        return std::nullopt;
    return key;
}

// Counts from 1: with two newlines before `pos` the result is 3. It scans from the start of the
// text on each call.
uint64_t line_of(std::string_view text, size_t pos)
{
    return 1 + static_cast<uint64_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(pos), '\n'));
}

// Only blanks stand between the start of the line and `pos`.
bool starts_line(std::string_view text, size_t pos)
{
    while (pos > 0 && blank(text[pos - 1]))
        --pos;
    return pos == 0 || text[pos - 1] == '\n';
}

std::string_view label_of(bool is_project_file) { return is_project_file ? PROJECT_RULES_LABEL : PERSONAL_RULES_LABEL; }

// Some word of the pattern, or its part after the first '=', names a place outside the project.
bool names_outside_path(std::string_view pattern)
{
    std::vector<std::string_view> words;
    size_t start = std::string_view::npos;
    // Runs one step past the last byte, treating the end as a space, so that the last word is
    // stored too.
    for (size_t pos = 0; pos <= pattern.size();) {
        bool space = pos == pattern.size();
        size_t length = 1;
        if (!space) {
            const text::Utf8Step step = text::utf8_decode_at(pattern, pos);
            // A length of 0 would leave the loop standing still, so at least one byte is taken.
            // Bytes that do not decode count as part of a word.
            length = step.length == 0 ? 1 : step.length;
            space = step.valid && text::is_unicode_white_space(step.code_point);
        }
        if (space) {
            if (start != std::string_view::npos)
                words.push_back(pattern.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += length;
    }
    const auto outside = [](std::string_view w) {
        if (w.starts_with('/') || w.starts_with('\\') || w.starts_with("~/") || w.starts_with("~\\"))
            return true;
        return w.size() >= 2 && w[1] == ':' && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z'));
    };
    for (const std::string_view word : words) {
        if (outside(word))
            return true;
        // Catches options with a value: `--prefix=/usr` does not start like an outside path, but
        // its part `/usr` does.
        const size_t eq = word.find('=');
        if (eq != std::string_view::npos && outside(word.substr(eq + 1)))
            return true;
    }
    return false;
}

void note(RuleSet& set, std::string text) { set.notes.push_back(std::move(text)); }

// A note that also keeps a reload from replacing the rules read before.
void first_error_note(RuleSet& set, std::string text)
{
    // The text is copied here because the next step moves it away. Only the first error is kept,
    // for the notice shown when a reload is turned down.
    if (!set.first_error)
        set.first_error = text;
    note(set, std::move(text));
}

// Why a rules file could not be read, without its path (the notes name the file by its label).
std::string read_failure_reason(const Error& error, const std::filesystem::path& file)
{
    if (error.kind() == ErrorKind::NotFound)
        return "it cannot be reached";
    std::string_view message = error.message();
    // Cuts a leading path off the message, if there is one, so that the note does not repeat it
    // beside the label.
    const std::string prefix = file.string() + ": ";
    if (message.starts_with(prefix))
        message.remove_prefix(prefix.size());
    return std::string(message);
}

// Builds a bit mask with one bit per domain index: index 3 sets 1 << 3, that is 8. Indexes 0 to 2
// are refused with a note and leave their bits clear, as does an unknown word.
void apply_unchecked(RuleSet& set, std::string_view label, const std::vector<std::string>& words)
{
    uint8_t bits = 0;
    for (const std::string& word : words) {
        auto index = checker_domain_parse(word);
        if (!index) {
            note(set, std::string(label) + ": unchecked `" + word + "` is not a domain of the checker");
        } else if (*index <= 2) {
            note(set, std::string(label) + ": unchecked `" + word + "` skipped — this domain is always checked");
        } else {
            bits |= static_cast<uint8_t>(1u << *index);
        }
    }
    // Assigned, not merged: a later list that applies replaces an earlier one, and an empty list
    // clears the mask.
    set.unchecked = bits;
}

// Adds nothing to the allow list; it sorts the project's allow rules into notes. Each rule is
// unparsable, already held by the user, refused for a stated reason, or named in one closing note
// of ignored rules.
void apply_project_allow(RuleSet& set, std::string_view label, const std::vector<std::string>& texts)
{
    std::string ignored;
    for (const std::string& text : texts) {
        auto rule = rule_parse(text, RuleOrigin::Project);
        if (!rule) {
            note(set, std::string(label) + ": rule `" + text + "` was not parsed");
            continue;
        }
        // The same tool and pattern in the user's own rules makes a note pointless, so the rule is
        // passed over silently. This needs the personal file to be in `set` already. A personal
        // rule that is a broad foreign grant does not count as holding it.
        const bool held = std::any_of(set.allow.begin(), set.allow.end(), [&](const PermissionRule& own) {
            return own.origin == RuleOrigin::Personal && own.tool == rule->tool && own.pattern == rule->pattern &&
                   !rule_is_broad_foreign_grant(own);
        });
        if (held)
            continue;
        std::optional<std::string_view> reason;
        // The tests run in order and the first that applies gives the reason, so a rule that fails
        // several is noted once.
        if (rule_runs_foreign_code(*rule))
            reason = "running foreign code";
        else if (names_outside_path(rule->pattern))
            reason = "a path outside itself";
        else if (rule->tool == "bash" && rule_gh_changes_shared_state(rule->pattern))
            reason = "a `gh` call that changes the repository's shared state";
        if (reason) {
            note(set, std::string(label) + ": rule `" + text + "` skipped — a project cannot allow " +
                          std::string(*reason) +
                          "; «allow and remember» keeps it in your own permissions.toml, for this project only");
            continue;
        }
        if (!ignored.empty())
            ignored += ", ";
        ignored += "`" + text + "`";
    }
    if (!ignored.empty())
        note(set, std::string(label) + ": allow rules ignored (a project file only narrows): " + ignored);
}

} // namespace

RulesItem rules_file_next_item(RulesReader& r)
{
    RulesItem item;
    // Editors that save UTF-8 with a byte order mark put it before the first key; read as part of
    // that key it would drop the key's rules without a word.
    if (r.pos == 0 && r.text.starts_with(text::UTF8_BYTE_ORDER_MARK))
        r.pos = 3;
    skip_space_lines(r);
    r.item_start = r.pos;
    if (r.pos >= r.text.size())
        return item;
    // Taken before anything is read, so a note about an array over several lines names the line
    // where its key stands.
    const uint64_t line = line_of(r.text, r.pos);
    if (r.text[r.pos] == '[') {
        item.kind = RulesItemKind::Header;
        item.project_key = read_header(r);
        // The span runs from '[' to where reading stopped. The parser uses it to tell whether
        // replaced bytes fall inside the section name.
        item.spans.push_back({r.item_start, r.pos});
        skip_past_newline(r);
        return item;
    }
    const size_t key_end = r.text.find_first_of(" \t\n=", r.pos);
    item.key = std::string(r.text.substr(r.pos, key_end == std::string_view::npos ? std::string_view::npos : key_end - r.pos));
    r.last_key = item.key;
    r.pos = key_end == std::string_view::npos ? r.text.size() : key_end;
    skip_blanks(r);
    skip_comment(r);
    // Builds the failed item and moves the reader past the line it stands on. Without that move
    // the next call would meet the same text again and the parse loop would not end.
    const auto not_parsed = [&] {
        RulesItem failed;
        failed.kind = RulesItemKind::NotParsed;
        failed.line = line;
        skip_past_newline(r);
        return failed;
    };
    if (r.pos >= r.text.size() || r.text[r.pos] != '=')
        return not_parsed();
    ++r.pos;
    skip_blanks(r);
    if (r.pos < r.text.size() && r.text[r.pos] == '[') {
        const size_t open = r.pos;
        ++r.pos;
        bool has_string = false;
        size_t after_last = 0;
        while (true) {
            const size_t before = r.pos;
            skip_space_lines(r);
            if (r.pos >= r.text.size())
                return not_parsed();
            const char c = r.text[r.pos];
            // Commas are skipped wherever they stand, so a trailing or doubled comma does no harm,
            // and strings are accepted without one between them.
            if (c == ',') {
                ++r.pos;
                continue;
            }
            if (c == ']')
                break;
            // A new line that starts with anything but a string while the array is open: the
            // array was left open, and the line (the next header or key) is not one of its
            // items. It is read again as an item of its own, so its rules stay in its section.
            if (c != '"' && c != '\'' && starts_line(r.text, r.pos)
                && r.text.substr(before, r.pos - before).find('\n') != std::string_view::npos) {
                RulesItem cut;
                cut.kind = RulesItemKind::NotParsed;
                cut.line = line;
                cut.key = item.key;
                cut.cut_at_line = line_of(r.text, r.pos);
                return cut;
            }
            const size_t start = r.pos;
            auto value = read_string(r);
            if (!value)
                return not_parsed();
            // `items` and `spans` grow together, so an index means the same string in both; the
            // parser relies on this when it drops strings with replaced bytes.
            item.items.push_back(std::move(*value));
            item.spans.push_back({start, r.pos});
            has_string = true;
            after_last = r.pos;
        }
        // Byte positions of the latest closed `allow` array: its two brackets and the end of its
        // last string. With no string in it, `allow_after_last` is 0 and `allow_has_string` tells
        // that this is not a position.
        if (item.key == "allow") {
            r.allow_has_string = has_string;
            r.allow_after_last = after_last;
            r.allow_open = open;
            r.allow_close = r.pos;
        }
        ++r.pos;
        item.kind = RulesItemKind::Array;
        skip_past_newline(r);
        return item;
    }
    // A value outside an array must be a quoted string; a bare number or `true` ends as not
    // parsed.
    const size_t start = r.pos;
    auto value = read_string(r);
    if (!value)
        return not_parsed();
    item.kind = RulesItemKind::Str;
    item.text = std::move(*value);
    item.spans.push_back({start, r.pos});
    skip_past_newline(r);
    return item;
}

// Entry 0 of the table cannot be named in a file, so the search starts at 1 and the result is
// shifted down: entry 4 gives 3, the bit number used in `unchecked`.
std::optional<uint8_t> checker_domain_parse(std::string_view word)
{
    for (size_t i = 1; i < CHECKER_DOMAINS.size(); ++i)
        if (CHECKER_DOMAINS[i].key == word)
            return static_cast<uint8_t>(i - 1);
    return std::nullopt;
}

bool project_section_matches(std::string_view section_key, const std::filesystem::path& project)
{
    // Both sides are normalised, so a section written as `C:\w\app\` applies to the project
    // `c:/w/app`. Below the drive letter, case still counts.
    return path_normalize_for_compare(section_key) == path_normalize_for_compare(project.string());
}

void rules_file_parse(std::string_view text, bool is_project_file, const std::filesystem::path& project, RuleSet& set)
{
    rules_file_parse(text, is_project_file, project, set, {});
}

// Keys before the first header apply to every project; after a header they apply only if it is in
// the personal file and names this project. In a project file any header therefore ends what is
// read from it. `unreadable` holds spans in `text`, not in the bytes on disk.
void rules_file_parse(std::string_view text, bool is_project_file, const std::filesystem::path& project, RuleSet& set,
                      const std::vector<RulesSpan>& unreadable)
{
    const auto holds_unreadable = [&](const RulesSpan& span) {
        // Two half-open spans overlap when each starts before the other ends: 10 to 13 and 5 to 12
        // do, 10 to 13 and 5 to 10 do not.
        return std::any_of(unreadable.begin(), unreadable.end(),
                           [&](const RulesSpan& bad) { return bad.start < span.end && span.start < bad.end; });
    };
    const std::string_view label = label_of(is_project_file);
    const RuleOrigin origin = is_project_file ? RuleOrigin::Project : RuleOrigin::Personal;
    RulesReader reader{text};
    bool applies = true;
    bool at_top = true;
    while (true) {
        RulesItem item = rules_file_next_item(reader);
        switch (item.kind) {
        case RulesItemKind::End:
            return;
        case RulesItemKind::Header:
            at_top = false;
            // A header whose bytes could not be read names no section this one could be.
            applies = !is_project_file && item.project_key && project_section_matches(*item.project_key, project)
                && !std::any_of(item.spans.begin(), item.spans.end(), holds_unreadable);
            continue;
        case RulesItemKind::NotParsed:
            // A broken line in a section for another project is passed over without a note, and
            // does not block a reload here.
            if (applies) {
                std::string text_note = std::string(label) + ": line " + std::to_string(item.line) + " was not parsed";
                if (item.cut_at_line)
                    text_note += " — its array `" + item.key + "` is not closed before line "
                        + std::to_string(*item.cut_at_line) + ", and none of its rules hold";
                if (!set.first_error)
                    set.first_error = text_note;
                note(set, std::move(text_note));
            }
            continue;
        case RulesItemKind::Str:
        case RulesItemKind::Array:
            break;
        }
        if (!applies)
            continue;
        // What holds bytes that could not be read is skipped alone (its line has its note).
        if (!unreadable.empty()) {
            if (item.kind == RulesItemKind::Str && holds_unreadable(item.spans.front()))
                continue;
            // Goes from the back because `spans` is not shortened: with strings 0 and 2 to drop,
            // removing 2 first leaves 0 at its place, so the remaining indexes still agree.
            for (size_t i = item.items.size(); i-- > 0;)
                if (i < item.spans.size() && holds_unreadable(item.spans[i]))
                    item.items.erase(item.items.begin() + static_cast<ptrdiff_t>(i));
        }
        const bool array = item.kind == RulesItemKind::Array;
        // The mask is taken from one place: an array in the personal file under this project's
        // header. At the top of the personal file, or as an array in a project file, the key
        // yields a note instead.
        if (item.key == "unchecked") {
            if (!is_project_file && at_top) {
                note(set, std::string(label) +
                              ": a top-level unchecked does not hold — the checker's domains are switched off per "
                              "project, in [project." +
                              toml_quote_string(project.string()) + "] (F3, Permissions)");
            } else if (is_project_file && array) {
                note(set, std::string(label) + ": unchecked skipped — only your own permissions.toml switches the "
                                               "checker's domains off (F3, Permissions)");
            } else if (array) {
                apply_unchecked(set, label, item.items);
            }
        } else if (item.key == "mode") {
            // From a project file only `ask` is honoured, as a request kept in the set; other
            // texts get a note. A `mode` in the personal file has no effect in this function.
            if (is_project_file && !array) {
                if (item.text == "ask")
                    set.project_asks_for_ask = true;
                else
                    note(set, std::string(label) + ": mode = \"" + item.text +
                                  "\" skipped — a project can only tighten the mode to ask");
            }
        } else if (array && (item.key == "deny" || item.key == "ask" || item.key == "allow")) {
            if (item.key == "allow" && is_project_file) {
                apply_project_allow(set, label, item.items);
                continue;
            }
            for (const std::string& rule_text : item.items) {
                auto rule = rule_parse(rule_text, origin);
                if (!rule) {
                    note(set, std::string(label) + ": rule `" + rule_text + "` was not parsed");
                    continue;
                }
                // Rules keep their order in the file, which matters for allow rules: the first one
                // that covers a call is the one allow_rule_find returns. One that does not parse
                // is noted and the others still hold.
                std::vector<PermissionRule>& list =
                    item.key == "deny" ? set.deny : (item.key == "ask" ? set.ask : set.allow);
                list.push_back(std::move(*rule));
            }
        }
    }
}

void rules_file_load(const std::filesystem::path& file, bool is_project_file, const std::filesystem::path& project,
                     RuleSet& set)
{
    const std::string_view label = label_of(is_project_file);
    auto bytes = state::read_text_file(file.string(), RULES_FILE_MAX_BYTES);
    if (!bytes) {
        // An absent file is normal and passes silently, but only if a second lookup succeeds and
        // finds no entry. If that lookup fails, or finds something there after all, the problem is
        // noted, since rules may exist that were not read.
        if (bytes.error().kind() == ErrorKind::NotFound)
            if (auto type = platform::entry_type(file); type && !type->has_value())
                return;
        first_error_note(set, std::string(label) + " could not be read (" + read_failure_reason(bytes.error(), file)
                                  + "): none of its rules hold");
        return;
    }
    if (text::utf8_is_valid(*bytes)) {
        rules_file_parse(*bytes, is_project_file, project, set);
        return;
    }
    // Each byte that is not UTF-8 stands as U+FFFD, remembered, so only what holds it is lost.
    std::string text;
    std::vector<RulesSpan> unreadable;
    std::vector<uint64_t> lines;
    uint64_t line = 1;
    for (size_t pos = 0; pos < bytes->size();) {
        const text::Utf8Step step = text::utf8_decode_at(*bytes, pos);
        if (step.valid) {
            text.append(*bytes, pos, step.length);
            if (step.code_point == '\n')
                ++line;
        } else {
            // U+FFFD takes three bytes in UTF-8, hence the +3. The span is measured in the
            // rewritten text, which can be longer than the file: one bad byte at offset 10 becomes
            // the span 10 to 13.
            unreadable.push_back({text.size(), text.size() + 3});
            text::utf8_push(text, text::REPLACEMENT_CHARACTER);
            // Line numbers only grow here, so comparing with the last one is enough to list a line
            // once, however many bad bytes it has.
            if (lines.empty() || lines.back() != line)
                lines.push_back(line);
        }
        pos += step.length == 0 ? 1 : step.length;
    }
    // These count as first errors, so a reload of such a file keeps the earlier rules. On the
    // first load there are none, and the readable rest is used.
    for (const uint64_t bad : lines)
        first_error_note(set, std::string(label) + ": line " + std::to_string(bad)
                                  + " is not UTF-8 text: a rule or section name holding its bad bytes was skipped");
    rules_file_parse(text, is_project_file, project, set, unreadable);
}

std::string rules_summary_text(const RuleSet& set)
{
    std::string out = "loaded rules (held by this session, not unconditional grants):\n";
    const auto list = [&](std::string_view name, const std::vector<PermissionRule>& rules) {
        out += std::string(name) + ":\n";
        if (rules.empty())
            out += "  (none)\n";
        for (const PermissionRule& rule : rules)
            out += std::string("  [") + (rule.origin == RuleOrigin::Personal ? "personal" : "project") + "] " +
                   std::string(text::trim_unicode_white_space(rule.text)) + "\n";
    };
    list("deny", set.deny);
    list("ask", set.ask);
    list("allow", set.allow);
    // The last list has just written at least its name, so there is a closing newline to remove.
    out.pop_back();
    return out;
}

void rules_summary_publish(PermitSharedState& shared, const RuleSet& set)
{
    // The text is built before the lock is taken, so readers of the summary wait only for the
    // move.
    std::string text = rules_summary_text(set);
    const std::lock_guard guard(shared.summary_lock);
    shared.rules_summary = std::move(text);
}

// Returns the mode in force and reads the files only on the first call or after a reload was
// requested; other calls go straight to the mode check at the end.
state::PermissionMode permit_rules_reload(PermitSession& session)
{
    model_settings_take_pending(session);
    if (!session.rules || session.reload_requested) {
        session.reload_requested = false;
        RuleSet fresh;
        // The personal file has to come first, because apply_project_allow looks up the user's own
        // allow rules in the same set. Without a config directory the project file is read alone.
        if (session.config_dir)
            rules_file_load(*session.config_dir / RULES_FILE_NAME, false, session.working_dir, fresh);
        rules_file_load(session.working_dir / ".quarnel" / RULES_FILE_NAME, true, session.working_dir, fresh);
        // A first load is accepted even with errors, since there is nothing earlier to fall back
        // on. A later one must be free of first errors, or a half-written file would take away
        // rules that were in force.
        if (!session.rules || !fresh.first_error) {
            session.shared->mode->apply_project_rules(fresh.project_asks_for_ask);
            for (const std::string& text : fresh.notes)
                permit_notice_once(session, text);
            const uint8_t old_unchecked = session.rules ? session.rules->unchecked : 0;
            if (fresh.unchecked != old_unchecked) {
                // Remembered verdicts of the judge were reached with the old set of checked
                // domains, so they are forgotten when that set changes. Decisions from other
                // sources stay.
                std::erase_if(session.decisions, [](const RememberedDecision& remembered) {
                    return remembered.decision.source == DecisionSource::Judge;
                });
            }
            rules_summary_publish(*session.shared, fresh);
            // Moved last, because the steps above still read `fresh` and compare it with the old
            // rules.
            session.rules = std::move(fresh);
        } else {
            permit_notice_once(session, *fresh.first_error + " — keeping the rules read before");
        }
    }
    const state::PermissionMode effective = session.shared->mode->effective();
    // Refusals counted under one mode say nothing about another, so both counters start again when
    // the effective mode changes, whether or not the files were read in this call.
    if (session.last_effective_mode != effective) {
        session.last_effective_mode = effective;
        session.consecutive_refusals = 0;
        session.refusal_total = 0;
    }
    return effective;
}

} // namespace quarnel::agent
