#include "state/settings/section_walk.h"

#include "state/settings/list_values.h"

namespace quarnel::state {

void settings_walk_sections(std::string_view text, const std::function<SettingsSection(const SettingsWalkLine&)>& visit)
{
    SettingsSection section = SettingsSection::TopLevel;
    SettingsLines lines(text);
    while (const auto line = lines.next()) {
        const uint64_t number = lines.number();
        if (const auto joined = settings_join_array_lines(section, *line, lines)) {
            section = visit({SettingsLineKind::Joined, section, joined->raw, joined->content, number});
            continue;
        }
        const std::string_view content = settings_line_content(*line);
        if (content.starts_with('[')) {
            section = visit({SettingsLineKind::Header, settings_section_from_header(content), *line, content, number});
            continue;
        }
        section = visit({SettingsLineKind::Line, section, *line, content, number});
    }
}

} // namespace quarnel::state
