#include "state/settings/rewrite.h"

#include "state/settings/check/chars.h"
#include "state/settings/check/entry_check.h"
#include "state/settings/fresh_file.h"
#include "state/settings/key_block.h"
#include "state/settings/list_values.h"
#include "state/settings/model_setting_ops.h"
#include "state/settings/section_walk.h"
#include "state/settings/sections.h"
#include "state/settings/text_primitives.h"
#include "state/settings/value_forms.h"
#include "text/byte_order_mark.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::state {

namespace {

constexpr size_t RESERVE_EXTRA = 64;

constexpr std::array<WrittenSection, 5> WRITTEN_SECTIONS = {
    WrittenSection::Efforts, WrittenSection::Windows, WrittenSection::Output, WrittenSection::Tiers,
    WrittenSection::Names,
};

std::optional<WrittenSection> written_section_of(SettingsSection state)
{
    switch (state) {
    case SettingsSection::Efforts:
        return WrittenSection::Efforts;
    case SettingsSection::Windows:
        return WrittenSection::Windows;
    case SettingsSection::Output:
        return WrittenSection::Output;
    case SettingsSection::Tiers:
        return WrittenSection::Tiers;
    case SettingsSection::Names:
        return WrittenSection::Names;
    default:
        return std::nullopt;
    }
}

bool is_list_key(std::string_view key) { return key == "rotation" || key == "fallback" || key == "council"; }

// The keys whose lines the rewrite replaces: the written keys and the retired name of
// execution_overlay.
bool is_rewritten_key(std::string_view key)
{
    if (key == "zider_overlay")
        return true;
    return std::any_of(SETTINGS_WRITTEN_KEYS.begin(), SETTINGS_WRITTEN_KEYS.end(),
        [&](const SettingsWrittenKey& row) { return row.key == key; });
}

void keep_line(std::string& out, std::string_view raw)
{
    out += raw;
    out += '\n';
}

void ensure_block(std::string& out, const Settings& settings, bool& block_written)
{
    if (block_written)
        return;
    settings_render_keys(out, settings);
    block_written = true;
}

// Whether the record's own block has a line for the key.
bool block_has_key(const Settings& settings, std::string_view key)
{
    std::string block;
    settings_render_keys(block, settings);
    SettingsLines lines(block);
    while (auto line = lines.next())
        if (text::trim_unicode_white_space(line->substr(0, line->find('='))) == key)
            return true;
    return false;
}

// Whether a line of a per-model section is one of the entries the record rewrites.
bool section_line_replaced(SettingsSection state, std::string_view content, const Settings& settings,
                           const std::vector<ModelEffortPair>& efforts)
{
    switch (state) {
    case SettingsSection::Efforts: {
        size_t eq = content.find('=');
        if (eq == std::string_view::npos)
            return false;
        std::string_view model = setting_value_normalize(content.substr(0, eq));
        std::string_view effort = setting_value_normalize(content.substr(eq + 1));
        // A level for a model name its setter refuses was never read: the line stays as written.
        if (ai::effort_parse_word(effort))
            return settings_model_key_ok(model);
        // A custom word stays unless the record has an effort of its own for the model.
        return std::any_of(efforts.begin(), efforts.end(), [&](const ModelEffortPair& p) { return p.first == model; });
    }
    case SettingsSection::Names: {
        const auto entry = settings_read_quoted_entry(content);
        if (!entry)
            return false;
        // A name its setter refuses was never read: it stays while the record has no name of
        // the account to put in its place.
        return settings_model_entry_admitted(state, content) ||
               text_pairs_lookup(settings.account_names, entry->first).has_value();
    }
    default:
        return settings_model_entry_reads(state, content) && settings_model_entry_admitted(state, content);
    }
}

} // namespace

SettingsSection settings_rewrite_top_line(std::string& out, const Settings& settings, bool& block_written,
                                          std::string_view raw, std::string_view content)
{
    size_t eq = content.find('=');
    if (eq == std::string_view::npos) {
        keep_line(out, raw);
        return SettingsSection::TopLevel;
    }
    std::string_view key = text::trim_unicode_white_space(content.substr(0, eq));
    if (!is_rewritten_key(key)) {
        keep_line(out, raw);
        return SettingsSection::TopLevel;
    }
    ensure_block(out, settings, block_written);
    std::string_view value = text::trim_unicode_white_space(content.substr(eq + 1));
    // An array left open on this line goes on over the lines that follow: a dropped line takes
    // them with it, or they would stand alone as lines that are no entry.
    const bool open = value.starts_with('[') && value.find(']', 1) == std::string_view::npos;
    const SettingsSection after_dropped = open ? SettingsSection::RotationArray : SettingsSection::TopLevel;
    // A list is dropped whether valid or not: the block holds the record's list.
    if (is_list_key(key))
        return after_dropped;
    // A value the reader did not take is kept while the record holds nothing to replace it.
    if (settings_parse_entry(content, 0) && !block_has_key(settings, key)) {
        keep_line(out, raw);
        return SettingsSection::TopLevel;
    }
    return after_dropped;
}

std::string settings_render_toml(std::string_view old_text, const Settings& settings)
{
    // A file saved with a byte order mark keeps it: the editor that wrote it expects it back.
    const std::string_view mark =
        old_text.starts_with(text::UTF8_BYTE_ORDER_MARK) ? text::UTF8_BYTE_ORDER_MARK : std::string_view{};
    if (text::trim_unicode_white_space(old_text.substr(mark.size())).empty())
        return std::string(mark) + settings_write_session_toml(settings);

    std::string out;
    out.reserve(old_text.size() + RESERVE_EXTRA);
    out += mark;
    const std::vector<ModelEffortPair> efforts = settings_list_model_efforts(settings);
    bool block_written = false;
    std::array<bool, WRITTEN_SECTIONS.size()> section_written{};
    settings_walk_sections(old_text, [&](const SettingsWalkLine& line) -> SettingsSection {
        const SettingsSection state = line.section;
        const std::string_view content = line.content;
        if (line.kind == SettingsLineKind::Joined)
            return settings_rewrite_top_line(out, settings, block_written, line.raw, content);
        if (line.kind == SettingsLineKind::Header) {
            ensure_block(out, settings, block_written);
            keep_line(out, line.raw);
            if (auto section = written_section_of(state)) {
                bool& written = section_written[static_cast<size_t>(*section)];
                if (!written) {
                    written = true;
                    settings_write_section_entries(out, *section, settings);
                }
            }
            return state;
        }
        switch (state) {
        case SettingsSection::TopLevel:
            return settings_rewrite_top_line(out, settings, block_written, line.raw, content);
        case SettingsSection::RotationArray:
        case SettingsSection::FallbackArray:
        case SettingsSection::CouncilArray:
            return settings_pass_array_line(state, content);
        case SettingsSection::Efforts:
        case SettingsSection::Windows:
        case SettingsSection::Output:
        case SettingsSection::Tiers:
        case SettingsSection::Names:
            if (!section_line_replaced(state, content, settings, efforts))
                keep_line(out, line.raw);
            break;
        case SettingsSection::Levels:
        case SettingsSection::QuotaAutoResetAccounts:
        case SettingsSection::Ship:
        case SettingsSection::Verbosity:
        case SettingsSection::Overlays:
        case SettingsSection::BashEnv:
        case SettingsSection::Unknown:
            keep_line(out, line.raw);
            break;
        }
        return state;
    });
    ensure_block(out, settings, block_written);
    for (WrittenSection section : WRITTEN_SECTIONS)
        if (!section_written[static_cast<size_t>(section)])
            settings_write_section(out, section, settings);
    return out;
}

} // namespace quarnel::state
