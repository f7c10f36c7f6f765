// session/worker/inject_job.cpp: the `/inject` job and the snapshot messages of the history.
#include "session/worker/inject_job.h"

#include "agent/context/inject_update.h"
#include "agent/context/project_inject.h"
#include "state/lang/lang.h"
#include "text/packed_rows.h"
#include "text/white_space.h"
#include "text/join.h"

#include <algorithm>

namespace quarnel::session {

namespace {

// Puts a project snapshot into the conversation and keeps later runs small. A run builds a fresh
// snapshot, looks for the newest full one in the history and compares the two. It then sends
// nothing, or one update block that stands beside the old snapshot, or a full snapshot that
// replaces the earlier snapshot and update messages. The history itself is the only record of what
// was sent, recognised by the opening tag of the text. Lines for the person are picked in English
// or Russian at the time of the call.
struct SectionName {
    std::string_view english;
    std::string_view russian;
};
// Names the text fields of a row for the packing; the packed table and the view that reads it both
// use this visitor, so a new text field must be added here too.
constexpr auto each_section_names_text = [](auto& row, auto&& text) {
    text(row.english);
    text(row.russian);
};
constexpr auto SECTION_NAMES_PACKED = text::pack_rows(
    [] {
        return std::to_array<SectionName>(
            {{"map", "карта"}, {"memory", "память"}, {"history", "история"}, {"signatures", "определения"}});
    },
    each_section_names_text);
constexpr text::RowsView<text::packed_rows<SECTION_NAMES_PACKED, decltype(each_section_names_text)>> SECTION_NAMES{};

std::string_view twin(std::string_view english, std::string_view russian)
{
    return state::lang_translates_now() ? russian : english;
}

} // namespace

bool is_inject_snapshot(std::string_view text)
{
    // The update's tag begins with the snapshot's tag, so this is true for updates as well; a
    // caller that wants full snapshots only must also test is_inject_update.
    return text::trim_unicode_white_space_start(text).starts_with(INJECT_SNAPSHOT_OPEN);
}

bool is_inject_update(std::string_view text)
{
    return text::trim_unicode_white_space_start(text).starts_with(INJECT_UPDATE_OPEN);
}

std::optional<std::string> history_find_inject_snapshot(const std::vector<ai::ChatMessage>& history)
{
    // Both loops run backwards, so the first match is the newest block of the newest message.
    for (auto message = history.rbegin(); message != history.rend(); ++message)
        for (auto block = message->blocks.rbegin(); block != message->blocks.rend(); ++block) {
            std::string_view text;
            if (const auto* t = std::get_if<ai::TextBlock>(&*block))
                text = t->text;
            else if (const auto* result = std::get_if<ai::ToolResultBlock>(&*block); result && !result->is_error)
                text = result->content;
            else
                continue;
            if (is_inject_snapshot(text) && !is_inject_update(text))
                return std::string(text);
        }
    return std::nullopt;
}

size_t history_drop_where(agent::AgentState& agent, const std::function<bool(std::string_view)>& test)
{
    return std::erase_if(agent.history.edit_all(), [&](const ai::ChatMessage& message) {
        // A message with several blocks, or whose one block is a tool result, stays, even if it
        // holds a snapshot that the search above can find.
        if (message.blocks.size() != 1)
            return false;
        const auto* text = std::get_if<ai::TextBlock>(&message.blocks[0]);
        return text && test(text->text);
    });
}

void history_push_inject(agent::AgentState& agent, std::string text)
{
    agent.history.push_back({ai::Role::User, {ai::TextBlock{std::move(text)}}});
}

std::vector<std::string> inject_left_out_names(const std::vector<std::string>& left_out)
{
    std::vector<std::string> names;
    for (const std::string& name : left_out) {
        const auto* known = std::ranges::find_if(SECTION_NAMES, [&](const SectionName& row) { return row.english == name; });
        // A section without a row in the table keeps the name it came with.
        names.emplace_back(known != std::end(SECTION_NAMES) ? twin(known->english, known->russian) : name);
    }
    return names;
}

std::string inject_job_run(agent::AgentState& agent, const std::filesystem::path& root,
                           const std::optional<std::string>& path, uint64_t inject_tokens)
{
    std::optional<uint64_t> window;
    // The window is passed on only when it is known and not zero; otherwise the build gets none.
    if (agent.context_gate.window_known && agent.context_gate.window != 0)
        window = agent.context_gate.window;
    Result<agent::InjectSnapshot> built = agent::project_inject_build(
        root, path ? std::optional<std::string_view>(*path) : std::nullopt, nullptr, inject_tokens, window);
    // Nothing has been changed yet, so a failed build leaves the history as it was.
    if (!built)
        return built.error().message();
    const std::string& label = built->scope;
    if (std::optional<std::string> previous = history_find_inject_snapshot(agent.history)) {
        agent::InjectUpdate update = agent::project_inject_update_block(*previous, built->text);
        if (update.kind == agent::InjectUpdate::Kind::Unchanged)
            return state::fill_placeholders(twin("inject ({}): nothing changed since the snapshot above, nothing sent",
                                                 "снимок ({}): с прошлого снимка ничего не изменилось, ничего не отправлено"),
                                            {label});
        if (update.kind == agent::InjectUpdate::Kind::Block) {
            // Four bytes are taken as one token, rounded up: 10 bytes give 13 / 4 = 3. It is
            // counted before the block is moved into the history.
            const uint64_t tokens = (update.block.size() + 3) / 4;
            // The new block is compared with the full snapshot, not with the last update, so it
            // takes the place of earlier updates. The snapshot must stay, as the block only makes
            // sense beside it.
            history_drop_where(agent, is_inject_update);
            history_push_inject(agent, std::move(update.block));
            return state::fill_placeholders(
                twin("inject ({}): ~{} tokens of changes since the snapshot above", "снимок ({}): ~{} токенов изменений к снимку выше"),
                {label, std::to_string(tokens)});
        }
    }
    // Reached when there is no earlier snapshot, or when the comparison gave neither "unchanged"
    // nor a block.
    std::string line = state::fill_placeholders(
        twin("inject ({}): ~{} tokens ({})", "снимок ({}): ~{} токенов ({})"),
        {label, std::to_string(built->tokens), built->cached ? twin("cached", "из кэша") : twin("built", "собран")});
    if (!built->left_out.empty()) {
        line += twin(" · left out to fit `inject_tokens`: ", " · не вошло в `inject_tokens`: ");
        line += text::join_texts(inject_left_out_names(built->left_out), ", ");
    }
    // This test matches updates too, so those tied to the old snapshot go with it.
    history_drop_where(agent, is_inject_snapshot);
    history_push_inject(agent, std::move(built->text));
    return line;
}

} // namespace quarnel::session
