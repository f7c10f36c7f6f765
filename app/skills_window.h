// app/skills_window.h: the skills window's model and behaviour: the tree built from a catalogue
// list (folding, marks and selection kept across lists), the search ranking, the marks and the
// changes they make, the jobs sent to the skills worker, the card of one skill, and the worker's
// answers applied with what the person is told. Pure over the window, UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/skills_window_state.h"
#include "session/fwd.h"

namespace quarnel::app {

inline constexpr size_t SKILLS_QUERY_MAX_CHARS = 64;
inline constexpr size_t SKILLS_QUERY_MAX_BYTES = 192;
inline constexpr std::string_view SKILLS_KEY_HINT =
    "\xE2\x86\x91\xE2\x86\x93 choose \xC2\xB7 \xE2\x86\x90\xE2\x86\x92 fold \xC2\xB7 Space mark \xC2\xB7 / search \xC2\xB7 "
    "Enter open \xC2\xB7 Tab buttons \xC2\xB7 r reload \xC2\xB7 Esc close";

std::string format_installs_count(uint64_t count);

// The tree of a list; `missing` are installed skills the list lacks, gathered under `heading`.
std::vector<SkillsRow> skills_rows_build(const std::vector<session::SkillsEntry>& skills,
                                         const std::vector<SkillPair>& missing, std::string_view heading);
// Merges a list (early or final) into the window.
void skills_window_apply_list(SkillsWindow& window, const std::vector<session::SkillsEntry>& skills,
                              const std::vector<SkillPair>& installed, const std::optional<std::string>& note,
                              bool final_list);

void skills_marks_to_checked(SkillsWindow& window);
void skills_mark_boxes(std::vector<SkillsRow>& rows);
void skills_pending_update(SkillsWindow& window);
void skills_visible_rebuild(SkillsWindow& window);
// The selection moved to `index` of the visible rows (clamped), kept on the page.
void skills_select(SkillsWindow& window, size_t index);

uint8_t skills_search_score(const SkillsRow& row, std::string_view query);

std::optional<SkillIdentity> skills_selected_identity(const SkillsWindow& window);
void skills_job_post(SkillsWindow& window, SkillsJob job);

// `/skills [TEXT]`: false when the session has no skills worker.
bool skills_window_open(SkillsWindow& window, std::string_view text);
void skills_window_close(SkillsWindow& window);
void skills_search_type_text(SkillsWindow& window, std::string_view text);
// One typed key of the search box: nothing at all when the character does not fit.
void skills_search_type_char(SkillsWindow& window, char32_t c);
void skills_search_backspace(SkillsWindow& window);
void skills_search_clear(SkillsWindow& window);
void skills_search_line_build(SkillsWindow& window);

void skills_toggle_mark(SkillsWindow& window);
// "Apply selected": catalogue skills not yet shown open their card first.
void skills_apply_selected(SkillsWindow& window);
void skills_changes_post(SkillsWindow& window, const SkillIdentity& identity, std::vector<SkillPair> install,
                         std::vector<SkillPair> remove);

void skill_card_open(SkillsWindow& window, const SkillIdentity& identity);
void skill_card_close(SkillsWindow& window);
std::string skill_card_button_label(const SkillsWindow& window, uint8_t button);
bool skill_card_button_enabled(const SkillsWindow& window, uint8_t button);
void skill_card_activate(SkillsWindow& window);

// What an answer asks the app to show.
struct SkillsReport {
    std::optional<std::string> error;   // flashed
    std::optional<std::string> message; // a changes answer's message, flashed
    bool changes = false;
    bool changed = false;
};
SkillsReport skills_window_apply_result(SkillsWindow& window, session::AppEventSkillsUpdated result);

} // namespace quarnel::app
