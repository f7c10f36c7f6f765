// app/skills_window_state.h: the skills window's record (`/skills`): the folding tree of the
// online catalogue and the project's skills with their marks, the search box, the changes on their
// way, the skill card with its document, and the handles that reach the skills worker. UI thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::app {

// (source, id); an empty source is a local skill.
using SkillPair = std::pair<std::string, std::string>;

enum class SkillsRowKind : uint8_t { GroupHeader = 0, SourceHeader = 1, Skill = 2 };

struct SkillsRow {
    std::optional<size_t> parent;
    std::optional<uint64_t> installs;
    std::string source;
    std::string id;
    std::string label;
    std::string title;
    std::string full_title;
    std::string detail;
    std::string description;
    std::string id_key, name_key, source_key, search_key;
    std::string mark = "[ ] ";
    uint32_t depth = 0;
    size_t subtree_end = 0;
    bool expanded = false;
    bool checked = false;
    SkillsRowKind kind = SkillsRowKind::Skill;
};

enum class SkillMark : uint8_t { Off = 0, On = 1, AsInstalled = 2 };

enum class SkillsStatusKind : uint8_t { None = 0, Loading = 1, Applying = 2, Text = 3 };
struct SkillsStatus {
    SkillsStatusKind kind = SkillsStatusKind::None;
    std::string text;
};

enum class SkillIdentityKind : uint8_t { NotInstalled = 0, Installed = 1, Local = 2, Marks = 3 };
struct SkillIdentity {
    SkillIdentityKind kind = SkillIdentityKind::Marks;
    std::string source;
    std::string id;
    bool operator==(const SkillIdentity&) const = default;
};

struct SkillChangesJob {
    SkillIdentity identity;
    std::vector<SkillPair> install;
    std::vector<SkillPair> remove;
    uint64_t request = 0;
    bool operator==(const SkillChangesJob&) const = default;
};

enum class SkillsJobKind : uint8_t { List = 0, Search = 1, Document = 2, Changes = 3 };
struct SkillsJob {
    SkillsJobKind kind = SkillsJobKind::List;
    bool refresh = false;
    std::string query;
    SkillIdentity identity; // Document
    uint64_t card_request = 0;
    SkillChangesJob changes;
};

enum class SkillDocumentState : uint8_t { NotInstalled = 0, Managed = 1, Local = 2, Loading = 3, ReadOnly = 4, Failed = 5 };

struct SkillCardDocument {
    std::string source; // the catalogue source, or a local skill's id
    std::string id;
    std::string name;
    std::string description;
    std::string text;
    std::vector<std::string> files; // a catalogue bundle's files
};

struct SkillCard {
    SkillIdentity identity;
    uint64_t request = 0;
    SkillDocumentState document = SkillDocumentState::Loading;
    SkillCardDocument loaded;
    std::string error;
};

struct SkillDocumentView {
    std::vector<std::string> lines;
    size_t scroll = 0;
    size_t rows = 0;
    std::string key; // what the lines were made from
};

// Starts one job of the worker with the window's request number.
using SkillsJobSpawner = std::function<void(uint64_t request, SkillsJob job)>;

struct SkillsWindow {
    // The catalogue part.
    std::vector<SkillsRow> rows;
    std::vector<size_t> visible;
    std::vector<SkillPair> installed;
    std::map<SkillPair, SkillMark> marks;
    SkillsStatus status;
    std::string catalog_name;
    uint64_t list_request = 0;
    uint64_t changes_epoch = 0;
    uint64_t changes_epoch_at_list = 0;
    bool list_shown = false;
    bool loading = false;
    bool has_headers = false;
    size_t selected = 0;
    size_t top = 0;
    size_t page_height = 0;
    std::string detail_text;
    std::string description_text;
    // The window part.
    bool open = false;
    bool typing = false;
    std::string query;
    std::string query_key;
    std::string search_line;
    std::string title;
    std::string marks_summary;
    bool has_pending = false;
    bool apply_focused = false;
    SkillsJobSpawner worker; // none: the session has no skills service
    std::function<void()> reload_skills; // the session reads its skills again
    std::optional<SkillCard> card;
    std::optional<uint64_t> card_installs;
    uint64_t card_request = 0;
    uint64_t changes_request = 0;
    std::optional<SkillChangesJob> changes_in_flight;
    uint8_t card_button = 0;
    bool confirm_remove = false;
    bool confirm_armed = false;
    size_t card_rows = 0;
    uint64_t last_width = 0;
    std::optional<std::string> command_name;
    SkillDocumentView document_view;
    // Catalogue skills whose files and SKILL.md the card has shown: only these are installed by
    // "Apply selected"; the others are shown first, one card after the other.
    std::vector<SkillPair> reviewed;
    bool reviewing = false; // the card was opened by "Apply selected"
};

} // namespace quarnel::app
