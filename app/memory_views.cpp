#include "app/memory_views.h"

#include "app/list_view.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "agent/memory/activity.h"
#include "agent/memory/stores.h"
#include "app/app_state.h"
#include "app/memory_window_state.h"
#include "app/side_panel_state.h"
#include "tools/fronts/session_memory_service.h"

namespace quarnel::app {

void memory_window_keep_in_view(MemoryWindow& window)
{
    list_keep_in_view(window.selected, window.top, window.page, window.rows.size());
}

agent::SessionMemory* session_memory(AppState& state)
{
    auto* service = dynamic_cast<tools::SessionMemoryService*>(state.memory_window->service.get());
    return service ? &service->memory() : nullptr;
}

void memory_window_rows_reload(AppState& state)
{
    MemoryWindow& window = *state.memory_window;
    window.rows.clear();
    agent::SessionMemory* memory = session_memory(state);
    if (!memory)
        return;
    for (agent::MemoryFact& fact : agent::memory_stores_refresh_both(memory->stores))
        window.rows.push_back({std::move(fact.key), std::move(fact.text), std::move(fact.source), fact.revision,
                               fact.scope == agent::MemoryScope::Global});
    memory_window_keep_in_view(window);
}

void memory_panel_refresh(AppState& state)
{
    PanelMemoryCopy& copy = state.side_panel->sources.memory;
    agent::SessionMemory* memory = session_memory(state);
    if (!memory) {
        copy = PanelMemoryCopy{};
        return;
    }
    agent::MemoryActivity activity = agent::memory_activity(*memory);
    copy.on = true;
    copy.facts = activity.live;
    copy.changes = activity.changes;
    copy.last_used = std::move(activity.last_used);
    copy.last_used_at = activity.last_used_at;
}

void memory_views_refresh(AppState& state)
{
    memory_panel_refresh(state);
    if (state.memory_window->open)
        memory_window_rows_reload(state);
}

} // namespace quarnel::app
