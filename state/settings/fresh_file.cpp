#include "state/settings/fresh_file.h"

#include "state/settings/key_block.h"
#include "state/settings/text_primitives.h"

#include <algorithm>

namespace quarnel::state {

namespace {

constexpr size_t TIER_WORD_MAX = 64;

constexpr std::string_view FILE_HEADER = "# quarnel: session settings\n";

struct SectionText {
    std::string_view comment_and_header;
};

// Each begins with the empty line that separates it from what stands before.
constexpr SectionText SECTION_TEXTS[] = {
    {"\n# the effort level per model; the key is the model name without the account\n[efforts]\n"},
    {"\n# the context window per model in tokens, as named by `/context window`\n[windows]\n"},
    {"\n# the output limit per model in tokens, thought and answer, as saved by Ctrl+T\n[output]\n"},
    {"\n# the speed per model: standard, priority or ultrafast; the rest take service_tier\n[tiers]\n"},
    {"\n# your own names of accounts, shown beside their addresses in /accounts\n[names]\n"},
};

bool tier_word_ok(std::string_view word)
{
    if (word.empty() || word.size() > TIER_WORD_MAX)
        return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool name_entry_ok(const KeyedValue<std::string>& entry)
{
    return settings_account_key_ok(entry.key) && settings_account_name_ok(entry.value);
}

// "KEY" = "VALUE" and LF: entry keys always stand between double quotes.
void append_quoted_entry(std::string& out, std::string_view key, std::string_view value)
{
    out += '"';
    out += key;
    out += "\" = \"";
    out += value;
    out += "\"\n";
}

template <class V>
bool any_model_key_ok(const std::vector<KeyedValue<V>>& entries)
{
    return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return settings_model_key_ok(e.key); });
}

bool has_writable_entries(WrittenSection section, const Settings& settings)
{
    switch (section) {
    case WrittenSection::Efforts: {
        auto efforts = settings_list_model_efforts(settings);
        return std::any_of(
            efforts.begin(), efforts.end(), [](const auto& p) { return settings_model_key_ok(p.first); });
    }
    case WrittenSection::Windows:
        return any_model_key_ok(settings.model_windows);
    case WrittenSection::Output:
        return any_model_key_ok(settings.model_output_limits);
    case WrittenSection::Tiers:
        return std::any_of(settings.model_tiers.begin(), settings.model_tiers.end(),
            [](const auto& e) { return settings_model_key_ok(e.key) && tier_word_ok(e.value); });
    case WrittenSection::Names:
        // The list alone decides: its comment and header stand even when no entry is writable.
        return !settings.account_names.empty();
    }
    return false;
}

} // namespace

std::vector<ModelEffortPair> settings_list_model_efforts(const Settings& settings)
{
    std::vector<ModelEffortPair> result;
    auto level_of = [&](std::string_view model) -> const KeyedValue<ai::EffortLevel>* {
        for (const auto& entry : settings.model_efforts)
            if (entry.key == model)
                return &entry;
        return nullptr;
    };
    auto listed = [&](std::string_view model) {
        return std::any_of(result.begin(), result.end(), [&](const ModelEffortPair& p) { return p.first == model; });
    };
    for (const auto& [model, text] : settings.model_effort_words) {
        if (listed(model))
            continue;
        if (const auto* level = level_of(model))
            result.emplace_back(model, std::string(ai::effort_word(level->value)));
        else if (!ai::effort_parse_word(text))
            result.emplace_back(model, text);
    }
    for (const auto& [model, level] : settings.model_efforts)
        if (!listed(model))
            result.emplace_back(model, std::string(ai::effort_word(level)));
    return result;
}

void settings_write_effort_entries(std::string& out, const std::vector<ModelEffortPair>& efforts)
{
    for (const auto& [model, effort] : efforts)
        if (settings_model_key_ok(model))
            append_quoted_entry(out, model, effort);
}

void settings_write_token_entries(std::string& out, const std::vector<KeyedValue<uint64_t>>& entries)
{
    for (const auto& [model, tokens] : entries) {
        if (!settings_model_key_ok(model))
            continue;
        out += '"';
        out += model;
        out += '"';
        toml_write_number(out, "", tokens);
    }
}

void settings_write_tier_entries(std::string& out, const Settings& settings)
{
    for (const auto& [model, tier] : settings.model_tiers)
        if (settings_model_key_ok(model) && tier_word_ok(tier))
            append_quoted_entry(out, model, tier);
}

void settings_write_name_entries(std::string& out, const Settings& settings)
{
    for (const auto& entry : settings.account_names)
        if (name_entry_ok(entry))
            append_quoted_entry(out, entry.key, entry.value);
}

void settings_write_section_entries(std::string& out, WrittenSection section, const Settings& settings)
{
    switch (section) {
    case WrittenSection::Efforts:
        settings_write_effort_entries(out, settings_list_model_efforts(settings));
        return;
    case WrittenSection::Windows:
        settings_write_token_entries(out, settings.model_windows);
        return;
    case WrittenSection::Output:
        settings_write_token_entries(out, settings.model_output_limits);
        return;
    case WrittenSection::Tiers:
        settings_write_tier_entries(out, settings);
        return;
    case WrittenSection::Names:
        settings_write_name_entries(out, settings);
        return;
    }
}

void settings_write_section(std::string& out, WrittenSection section, const Settings& settings)
{
    if (!has_writable_entries(section, settings))
        return;
    out += SECTION_TEXTS[static_cast<size_t>(section)].comment_and_header;
    settings_write_section_entries(out, section, settings);
}

std::string settings_write_session_toml(const Settings& settings)
{
    std::string out(FILE_HEADER);
    settings_render_keys(out, settings);
    for (WrittenSection section : {WrittenSection::Efforts, WrittenSection::Windows, WrittenSection::Output,
             WrittenSection::Tiers, WrittenSection::Names})
        settings_write_section(out, section, settings);
    return out;
}

} // namespace quarnel::state
