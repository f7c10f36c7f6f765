#include "state/settings/key_apply.h"
#include "state/settings/settings.h"

namespace quarnel::state {

namespace {

// A text or list is cloned by the assignment; a number, flag or word copied.
template <auto Field>
void copy_field(Settings& dst, const Settings& src)
{
    dst.*Field = src.*Field;
}

} // namespace

#define QUARNEL_SETTINGS_ROW(key, field) SettingsKeyRow{key, &copy_field<&Settings::field>, &settings_apply_##field},
constinit const std::array<SettingsKeyRow, SETTINGS_KEY_COUNT> SETTINGS_KEYS = {
    QUARNEL_SETTINGS_KEY_ROWS(QUARNEL_SETTINGS_ROW)};
#undef QUARNEL_SETTINGS_ROW

const SettingsKeyRow* settings_key_find(std::string_view key)
{
    for (const SettingsKeyRow& row : SETTINGS_KEYS)
        if (row.key == key)
            return &row;
    return nullptr;
}

bool settings_copy_key_by_name(Settings& dst, const Settings& src, std::string_view key)
{
    if (key == "zider_overlay")
        key = "execution_overlay";
    const SettingsKeyRow* row = settings_key_find(key);
    if (!row)
        return false;
    row->copy(dst, src);
    return true;
}

Settings::Settings() = default;
Settings::Settings(const Settings&) = default;
Settings::Settings(Settings&&) noexcept = default;
Settings& Settings::operator=(const Settings&) = default;
Settings& Settings::operator=(Settings&&) noexcept = default;
Settings::~Settings() = default;
bool Settings::operator==(const Settings&) const = default;

Settings settings_clone(const Settings& settings)
{
    return settings;
}

bool settings_equal(const Settings& a, const Settings& b)
{
    return a == b;
}

std::optional<std::string> settings_normalized_text(std::string_view raw)
{
    const std::string_view value = setting_value_normalize(raw);
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

} // namespace quarnel::state
