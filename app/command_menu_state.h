// app/command_menu_state.h: the completion menu under the prompt (CommandMenu): what it lists,
// which rows show, the selection, and the sources it draws from (built-in commands, templates,
// extension commands, skills, the @ path listing with its cache, peers, role presets, sessions).
// keys/command_menu.h recomputes it after every edit; screen/menu_list.h draws it. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/confirm_state.h"
#include "app/slash_state.h"
#include "console/input_event.h"

namespace quarnel::app {

enum class MenuKind : uint8_t {
    PeerMention = 0,
    SendTarget = 1,
    Command = 2,
    Argument = 3,
    Path = 4,
    RolePreset = 6,
    Session = 7,
};

// A slash command of the menu: a built-in, a prompt template, an extension command or a skill.
struct MenuEntry {
    std::string name;
    std::string help;
    bool operator==(const MenuEntry&) const = default;
};

// A row of an argument-hint list: the command's index in the hint table, the first-level offset
// inside its range (ARG_ROW_SECOND_LEVEL for a second-level row) and, for a second-level row,
// the first-level offset times 256 plus the second-level offset.
inline constexpr uint16_t ARG_ROW_SECOND_LEVEL = 0xFFFF;
struct ArgHintRow {
    uint16_t command = 0;
    uint16_t first = 0;
    uint16_t second = 0;
    bool operator==(const ArgHintRow&) const = default;
};

// An entry of the @ path listing: its file name, with "/" appended for a directory.
struct PathEntry {
    std::string name;
    std::string detail; // always empty
    bool operator==(const PathEntry&) const = default;
};

// The two shown texts of a peer, role-preset or session row.
struct MenuRowText {
    std::string name;
    std::string detail;
    bool operator==(const MenuRowText&) const = default;
};

// Session groups of the /resume list; 4 and above all read "Earlier".
inline constexpr uint8_t SESSION_GROUP_NONE = 0;
inline constexpr uint8_t SESSION_GROUP_PINNED = 1;
inline constexpr uint8_t SESSION_GROUP_TODAY = 2;
inline constexpr uint8_t SESSION_GROUP_YESTERDAY = 3;
inline constexpr uint8_t SESSION_GROUP_EARLIER = 4;

// A session of the /resume list as the session picker hands it in.
struct SessionMenuRecord {
    std::string id;
    std::string name;
    std::string preview_first;  // the person's first words
    std::string preview_second; // the reply's
    std::string extra;          // drawn after the row's description; may be empty
    uint8_t group = SESSION_GROUP_NONE;
    bool operator==(const SessionMenuRecord&) const = default;
};

// A peer the menu may offer after "$" or "/send": its name folded to lower case.
struct PeerCandidate {
    std::string key;
    bool operator==(const PeerCandidate&) const = default;
};

// A role preset as the /role --preset filter matches it.
struct RolePresetEntry {
    std::string slug;
    std::string line_english;
    std::string line_russian;
    bool operator==(const RolePresetEntry&) const = default;
};

// A personal role preset known to the UI: its name and its text.
struct PersonalPreset {
    std::string name;
    std::string text;
};

// A delete confirmation armed on a session row of the /resume list.
struct SessionDeleteConfirm {
    std::string session_id;
    ConfirmRecord confirm;
};

struct CommandMenu {
    std::vector<MenuEntry> entries; // the 70 built-ins first, then templates, extensions, skills
    std::vector<uint32_t> rows;     // indices into the list of `kind`
    std::string last_text;

    std::vector<PathEntry> listing;
    std::string listing_dir_text; // the directory part of the @ word, as typed
    std::optional<std::filesystem::path> listing_path;
    std::map<std::filesystem::path, std::vector<PathEntry>> listing_cache;
    bool listing_stale = false; // set when a turn finishes

    std::vector<ArgHintRow> arg_rows;

    std::vector<MenuRowText> session_rows;
    std::vector<SessionMenuRecord> session_records;

    std::vector<PeerCandidate> peer_candidates;
    std::vector<MenuRowText> peer_rows;
    std::string peer_query;

    std::vector<RolePresetEntry> role_entries;
    std::vector<MenuRowText> role_rows;

    std::vector<std::string> pending_templates;
    std::vector<std::string> pending_extensions;
    std::vector<SkillSource> pending_skills;

    size_t selected_row = 0;
    size_t first_shown = 0;
    size_t visible_rows = 0; // set by the drawing

    bool dismissed = true;
    bool entries_filled = false;
    MenuKind kind = MenuKind::Command;

    // Kept beside the record's own fields:
    // each entry's name and help with ASCII letters folded to lower case, so a key's matching
    // compares plain bytes; rebuilt whenever `entries` changes (empty means "to rebuild");
    std::vector<MenuEntry> entry_folds;
    // the base of relative @ paths, taken once when first needed;
    std::optional<std::filesystem::path> working_dir;
    // the personal role presets, handed in by the roles window;
    std::vector<PersonalPreset> personal_presets;
    // the armed delete confirmation of a /resume row;
    std::optional<SessionDeleteConfirm> session_delete;
    // the frame line of the first entry row as last drawn, -1 when the menu was not drawn.
    int64_t drawn_first_line = -1;
};

// The menu shows: not dismissed and it has rows. Automatic turns and other keys wait on it.
inline bool command_menu_open(const CommandMenu& menu) { return !menu.dismissed && !menu.rows.empty(); }

} // namespace quarnel::app
