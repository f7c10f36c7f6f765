// state/peers/session_naming.h: the name a session registers under: the one its person chose while
// still free, else its earlier name while it still fits the project, else a fresh one made from the
// project folder's name; pure but for reading the mailbox's `name` and `named` files. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "state/peers/presence.h"

namespace quarnel::state {

struct SessionName {
    std::string name;
    bool named = false; // the person chose it

    bool operator==(const SessionName&) const = default;
};

// 1 to 32 bytes of lower-case ASCII letters, digits, "-", ".", "_" and "~".
bool session_name_valid(std::string_view name);

// Upper case lowered; letters, digits, "-", "." and "_" kept, every other character "-"; the "-"
// at both ends removed; the first 32 characters.
std::string name_slug(std::string_view text);

// The slug of the folder's last component; "agent" when it has none or the slug is empty.
std::string session_name_base(const std::filesystem::path& folder);

// The folder the name comes from: the nearest folder from `cwd` up to (not including) `root` that
// holds a project marker; else the root.
std::filesystem::path session_project_folder(const std::filesystem::path& cwd, const std::filesystem::path& root);

// Chooses the name; may delete the `named` marker, writes nothing else. `peers` are the listed
// peers (this session not among them).
SessionName session_name_choose(const std::filesystem::path& mailbox, const std::filesystem::path& cwd,
                                const std::filesystem::path& root, std::string_view branch,
                                const std::vector<PeerPresence>& peers);

} // namespace quarnel::state
