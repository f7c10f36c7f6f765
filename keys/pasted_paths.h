// keys/pasted_paths.h: a paste made of paths of images and documents (what a terminal types for a
// dropped file) becomes attachments of the prompt instead of text. The word reader and the
// file-address decoder are the /attach command's too. UI thread (the file checks never wait on a
// pipe or a device).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/content_block.h"
#include "app/ui_action.h"
#include "app/fwd.h"

namespace quarnel::keys {

// One word of the /attach reader and the bytes of the text it used (the white space before it
// included).
struct AttachWord {
    std::string word;
    size_t consumed = 0;
    bool operator==(const AttachWord&) const = default;
};

// The next word of the text: words are separated by tab, LF, FF, CR or space; single or double
// quotes keep white space inside a word (no escapes inside them; an unclosed quote runs to the
// end); a backslash before a white space character stands for that character, before anything
// else it is itself. None when only white space is left.
std::optional<AttachWord> attach_word_next(std::string_view text);

// A "file://" address as a path: "file://" and a following "localhost" dropped, %-escapes
// decoded, a "/" before a drive-letter path or two backslashes dropped. None when the word is no
// file address, when the decoded bytes are not valid UTF-8, or when they are not terminal-safe
// (an escaped NUL or control character would change the path or reach the screen).
std::optional<std::string> file_url_decode(std::string_view word);

// The kind an attachable file's first bytes name, read without ever blocking: only a regular
// file (not a link, directory, pipe, socket or device) is opened, without following a link and
// without waiting, and at most PASTED_HEAD_BYTES are read. None when the path is not such a file,
// cannot be read, or its kind is not attachable.
inline constexpr size_t PASTED_HEAD_BYTES = 65536;
std::optional<ai::AttachmentKind> pasted_file_kind(const std::filesystem::path& path);

// The scan of a paste: the attachable paths in paste order and where the text that stays begins
// (the paste's length when nothing stays).
struct PastedPathScan {
    std::vector<std::string> paths;
    size_t rest = 0;
    bool operator==(const PastedPathScan&) const = default;
};

// Whether the paste (leading white space and one '@' skipped) looks like a path at all.
bool pasted_text_looks_like_path(std::string_view pasted);
// Reads the paste word by word while each word names an attachable file. `home` stands for "~".
PastedPathScan pasted_paths_scan(std::string_view pasted, const std::optional<std::filesystem::path>& home);

// Adds the file to the input's attachments (once); the message to show when it cannot.
std::optional<std::string> attach_file(app::AppState& state, std::string_view path);

// The line editor's services this step hands its remaining text to. An empty `editor_paste`
// inserts the text at the input's cursor.
struct PastedPathHooks {
    std::function<void(app::AppState&, std::string_view)> editor_paste;
    std::function<void(app::AppState&)> command_menu_update;
};

// The last destination of paste routing before the line editor. Returns the incoming outcome
// when it was taken already; NotHandled (71) when the paste stays text for the editor; else the
// paths are attached, what follows them goes to the editor, and the outcome is Redraw (1).
app::KeyOutcome attachment_chips_paste(app::KeyOutcome incoming, app::AppState& state, std::string_view pasted,
                                       const PastedPathHooks& hooks);

// None, or the text after a leading "/role" (white space before it skipped) that is the whole
// word.
std::optional<std::string_view> pasted_role_command_rest(std::string_view text);
// Passes (NotHandled) when every character is LF or printable; otherwise shows "Role not changed:
// use plain text and line breaks, without control characters." and answers Redraw.
app::KeyOutcome pasted_role_text_check(app::AppState& state, std::string_view text);

} // namespace quarnel::keys
