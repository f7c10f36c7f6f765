// app/resume_list.cpp: a loaded session list in the completion menu.
#include "app/resume_list.h"

#include <algorithm>

#include "app/app_hooks.h"
#include "app/apply_event.h"
#include "app/input_box.h"
#include "app/command_menu_state.h"
#include "session/app_event_parts.h"

namespace quarnel::app {

namespace {

constexpr std::string_view RESUME_TRIGGER = "/resume ";

// The session the menu's selection stands on, when the menu shows sessions.
std::optional<std::string> selected_session(const CommandMenu& menu)
{
    if (menu.kind != MenuKind::Session || menu.selected_row >= menu.rows.size())
        return std::nullopt;
    const uint32_t index = menu.rows[menu.selected_row];
    if (index >= menu.session_records.size())
        return std::nullopt;
    return menu.session_records[index].id;
}

// The shown row and the details of one loaded session. Without details the line is the row.
std::pair<MenuRowText, SessionMenuRecord> entry_split(session::NamedText& entry, session::ResumeListDetail* detail)
{
    SessionMenuRecord record;
    record.id = std::move(entry.name);
    if (!detail)
        return {MenuRowText{std::move(entry.text), {}}, std::move(record)};
    record.name = std::move(detail->name);
    record.preview_first = std::move(detail->asked);
    record.preview_second = std::move(detail->answered);
    record.group = detail->group;
    return {MenuRowText{std::move(detail->head), std::move(detail->age)}, std::move(record)};
}

// Scrolls the menu just enough to show the selected row.
void selection_show(CommandMenu& menu)
{
    if (menu.selected_row < menu.first_shown)
        menu.first_shown = menu.selected_row;
    else if (menu.visible_rows > 0 && menu.selected_row >= menu.first_shown + menu.visible_rows)
        menu.first_shown = menu.selected_row + 1 - menu.visible_rows;
}

} // namespace

void command_menu_sessions_replace(CommandMenu& menu, std::vector<MenuRowText> rows,
                                   std::vector<SessionMenuRecord> records)
{
    menu.session_rows = std::move(rows);
    menu.session_records = std::move(records);
    menu.rows.reserve(menu.session_rows.size());
    if (menu.kind == MenuKind::Session) {
        menu.rows.clear();
        menu.selected_row = 0;
        menu.first_shown = 0;
    }
}

void resume_list_apply(AppCtx& ctx, session::AppEventResumeListLoaded&& list)
{
    AppState& state = *ctx.state;
    CommandMenu& menu = *state.command_menu;
    const std::optional<std::string> kept = selected_session(menu);
    // A delete armed on a row of the old list does not carry over to the new one.
    menu.session_delete.reset();

    const bool detailed = list.details.size() == list.sessions.size();
    std::vector<MenuRowText> rows;
    std::vector<SessionMenuRecord> records;
    rows.reserve(list.sessions.size());
    records.reserve(list.sessions.size());
    for (size_t i = 0; i < list.sessions.size(); ++i) {
        auto [row, record] = entry_split(list.sessions[i], detailed ? &list.details[i] : nullptr);
        rows.push_back(std::move(row));
        records.push_back(std::move(record));
    }
    command_menu_sessions_replace(menu, std::move(rows), std::move(records));

    if (state.input.text.empty())
        input_replace_text(state, RESUME_TRIGGER);
    if (const auto& update = app_hooks(ctx).command_menu_update)
        update(state);

    if (!kept || menu.kind != MenuKind::Session)
        return;
    for (size_t position = 0; position < menu.rows.size(); ++position) {
        const uint32_t index = menu.rows[position];
        if (index < menu.session_records.size() && menu.session_records[index].id == *kept) {
            menu.selected_row = position;
            selection_show(menu);
            return;
        }
    }
}

} // namespace quarnel::app
