/*
 * Cuts a settings text into lines, strips their comments, checks their structure and words the
 * resulting warning. SettingsLines hands out views, settings_line_content reduces them to what the
 * rules look at, and settings_scan_lines stops at the first structural error. The views point into
 * the caller's text, which must outlive them. Whether a key is known or its value makes sense is
 * not judged here.
 */
#include "state/settings/check/syntax.h"

#include "state/settings/check/chars.h"
#include "text/byte_order_mark.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>
#include <charconv>

namespace quarnel::state {

namespace {

constexpr size_t EXCERPT_CHARS = 40;

struct SectionName {
    std::string_view name;
    SettingsSection section;
};

// Shows the packer which member of a row holds text; the same callable has to be given again when
// the packed rows are viewed.
constexpr auto each_section_name_text = [](SectionName& row, auto&& text) { text(row.name); };
constexpr auto SECTION_NAMES_PACKED = text::pack_rows([] { return std::array<SectionName, 11>{{
    {"efforts", SettingsSection::Efforts},
    {"windows", SettingsSection::Windows},
    {"output", SettingsSection::Output},
    {"tiers", SettingsSection::Tiers},
    {"names", SettingsSection::Names},
    {"levels", SettingsSection::Levels},
    {"quota_auto_reset_accounts", SettingsSection::QuotaAutoResetAccounts},
    {"ship", SettingsSection::Ship},
    {"verbosity", SettingsSection::Verbosity},
    {"overlays", SettingsSection::Overlays},
    {"bash_env", SettingsSection::BashEnv},
}}; }, each_section_name_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<SECTION_NAMES_PACKED, decltype(each_section_name_text)>> SECTION_NAMES{};

SettingsWarning fatal_at(uint64_t line, std::string message)
{
    return SettingsWarning{SettingsWarningKind::Fatal, std::nullopt, std::move(message), line};
}

void append_number(std::string& out, uint64_t value)
{
    // The largest uint64_t has 20 digits, so 24 bytes suffice and the conversion cannot run out of
    // room.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out.append(digits, end);
}

} // namespace

std::optional<std::string_view> SettingsLines::next()
{
    // A leading byte order mark is not part of the first line: read with it, that line's key or
    // header would be lost.
    if (m_number == 0 && m_rest.starts_with(text::UTF8_BYTE_ORDER_MARK))
        m_rest.remove_prefix(text::UTF8_BYTE_ORDER_MARK.size());
    // Tested before cutting, so `a\n` gives one line and then the end, while the blank line in
    // `a\n\nb` is still returned and counted.
    if (m_rest.empty())
        return std::nullopt;
    size_t lf = m_rest.find('\n');
    std::string_view line = m_rest.substr(0, lf);
    m_rest = lf == std::string_view::npos ? std::string_view{} : m_rest.substr(lf + 1);
    // The CR goes just when an LF followed it; at the end of a text without a final LF it stays in
    // the line.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    ++m_number;
    return line;
}

std::string_view settings_strip_comment(std::string_view line)
{
    // The state starts afresh with the call, so a quote left open on one line does not affect the
    // next.
    enum class Quote { None, Double, Single } quote = Quote::None;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        switch (quote) {
        case Quote::None:
            if (c == '"')
                quote = Quote::Double;
            else if (c == '\'')
                quote = Quote::Single;
            else if (c == '#')
                return line.substr(0, i);
            break;
        case Quote::Double:
            // Skips the escaped character, so in `"a\"#b" # c` the inner quote does not end the
            // string and the cut comes at the second `#`. A backslash at the end of the line just
            // ends the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quote = Quote::None;
            break;
        case Quote::Single:
            if (c == '\'')
                quote = Quote::None;
            break;
        }
    }
    return line;
}

std::string_view settings_line_content(std::string_view line)
{
    return text::trim_unicode_white_space(settings_strip_comment(line));
}

SettingsSection settings_section_from_header(std::string_view content)
{
    // The size test comes first because front() and back() need a character, and because size() -
    // 2 below would wrap around on shorter text.
    if (content.size() < 2 || content.front() != '[' || content.back() != ']')
        return SettingsSection::Unknown;
    // Blanks inside the brackets are allowed: `[ tiers ]` is read as `tiers`. The comparison
    // itself is exact, including case.
    std::string_view name = text::trim_unicode_white_space(content.substr(1, content.size() - 2));
    for (const SectionName& row : SECTION_NAMES)
        if (row.name == name)
            return row.section;
    return SettingsSection::Unknown;
}

std::string_view settings_entry_excerpt(std::string_view text) { return utf8_prefix(text, EXCERPT_CHARS); }

// The same rules hold under every section header, since the scan does not track which section it
// is in.
std::optional<SettingsWarning> settings_scan_lines(std::string_view text)
{
    SettingsLines lines(text);
    bool array_open = false;
    uint64_t array_line = 0;
    while (auto raw = lines.next()) {
        std::string_view line = settings_line_content(*raw);
        // Inside an open array a line is searched for `]` and nothing else, so items are not
        // mistaken for broken entries. Comments are already cut, so a `]` in a comment does not
        // close the array.
        if (array_open) {
            if (line.find(']') != std::string_view::npos)
                array_open = false;
            continue;
        }
        if (line.empty())
            continue;
        // Only the closing bracket is checked; a header with an unknown name passes.
        if (line.front() == '[') {
            if (line.back() != ']')
                return fatal_at(lines.number(), std::string(line) + " — the section is not closed");
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fatal_at(lines.number(),
                "«" + std::string(settings_entry_excerpt(line)) + "» is not a key = value line");
        std::string_view key = text::trim_unicode_white_space(line.substr(0, eq));
        std::string_view value = text::trim_unicode_white_space(line.substr(eq + 1));
        if (key.empty())
            return fatal_at(lines.number(), "«" + std::string(settings_entry_excerpt(line)) + "» has no key");
        std::string key_excerpt(settings_entry_excerpt(key));
        if (value.empty())
            return fatal_at(lines.number(), key_excerpt + " has no value");
        char first = value.front();
        // The size test catches a value that is a single quote character, which would otherwise
        // match itself as its own closing quote.
        if ((first == '\'' || first == '"') && (value.size() < 2 || value.back() != first))
            return fatal_at(lines.number(), "the string of " + key_excerpt + " is not closed");
        if (first == '[' && value.find(']') == std::string_view::npos) {
            array_open = true;
            // Kept so that the error names the line where the array opens, not the last line of
            // the text.
            array_line = lines.number();
        }
    }
    // An array that is never closed swallows all the lines after it, so this can be known only
    // once the text has ended.
    if (array_open)
        return fatal_at(array_line, "an array is not closed by ]");
    return std::nullopt;
}

std::string settings_format_warning(const SettingsWarning& warning, uint64_t more)
{
    std::string out = "settings.toml: ";
    if (warning.line != 0) {
        out += "line ";
        append_number(out, warning.line);
        out += ": ";
    }
    out += warning.message;
    out += " — ";
    // There is no default branch, so a new warning kind needs its own ending here, or the text
    // stops after the dash.
    switch (warning.kind) {
    case SettingsWarningKind::Value:
        out += warning.key.value_or("");
        out += " is left as it was";
        break;
    case SettingsWarningKind::Effort:
    case SettingsWarningKind::Window:
    case SettingsWarningKind::OutputLimit:
    case SettingsWarningKind::SpeedTier:
    case SettingsWarningKind::AccountName:
    case SettingsWarningKind::EffortLevels:
    case SettingsWarningKind::EnvVar:
        out += "the entry is left as it was";
        break;
    case SettingsWarningKind::Fatal:
        out += "keeping the previous settings";
        break;
    }
    // Zero adds nothing, and one has its own wording for the singular.
    if (more == 1) {
        out += " (and 1 more line)";
    } else if (more >= 2) {
        out += " (and ";
        append_number(out, more);
        out += " more lines)";
    }
    return out;
}

} // namespace quarnel::state
