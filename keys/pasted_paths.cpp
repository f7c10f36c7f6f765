// keys/pasted_paths.cpp: pasted paths of images and documents become attachments.
#include "keys/pasted_paths.h"

#include "keys/line_editor_ops.h"

#include <algorithm>
#include <array>
#include <span>

#include "app/notices.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "session/oneshot/prompt/attach_files.h"
#include "state/lang/lang.h"
#include "text/char_class.h"
#include "text/hex.h"
#include "text/percent_encode.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/fronts/ssh_limits.h"

namespace quarnel::keys {
namespace {

// These two numbers are written straight into the outcome's variant, so they must stay equal to
// the values its other users give to redraw and not handled.
constexpr uint8_t PASTED_OUTCOME_REDRAW = 1;
constexpr uint8_t PASTED_OUTCOME_NOT_HANDLED = 71;
// A sheet kind that stands for no sheet.
constexpr uint8_t PASTED_SHEET_NONE = 28;
// A word longer than this (with the white space before it) is no path a terminal pastes.
constexpr size_t PASTED_WORD_MAX = 4096;

constexpr std::string_view ROLE_TEXT_REFUSED =
    "Role not changed: use plain text and line breaks, without control characters.";

app::KeyOutcome pasted_outcome(uint8_t kind)
{
    app::KeyOutcome outcome;
    outcome.variant = kind;
    return outcome;
}

// The separators of the word reader: five ASCII characters, fewer than Unicode white space. A
// no-break space therefore stays part of a word.
bool is_word_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

size_t skip_word_spaces(std::string_view text, size_t at)
{
    while (at < text.size() && is_word_space(text[at]))
        ++at;
    return at;
}

// A letter, a colon and a slash or backslash: a drive-letter path.
bool starts_with_drive(std::string_view text)
{
    // The length is tested first, as three characters are read. "C:/a" and "c:\a" match, while
    // "C:a" does not.
    return text.size() >= 3 && text::is_ascii_letter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

bool starts_with_unc(std::string_view text) { return text.starts_with("\\\\"); }

// The word as a path on this machine: "~/" joined to the home directory, else an absolute path.
// Drive letters and UNC names are read as paths but name no file here: on this system they would
// be relative names, looked up in whatever the working directory is.
std::optional<std::filesystem::path> word_as_path(std::string_view word, const std::optional<std::filesystem::path>& home)
{
    // Only a tilde directly followed by a separator means the home directory; "~" alone or
    // "~name/a" gives no path. With the home "/home/u", "~/a.png" becomes "/home/u/a.png".
    if (word.size() >= 2 && word[0] == '~' && (word[1] == '/' || word[1] == '\\')) {
        // Without a home directory the word is refused rather than read as a relative name.
        if (!home || home->empty())
            return std::nullopt;
        return *home / std::filesystem::path(std::string(word.substr(2)));
    }
    if (word.starts_with('/'))
        return std::filesystem::path(std::string(word));
    return std::nullopt;
}

// The input line as this step reads and changes it.
std::string_view pasted_input_text(const app::AppState& state) { return state.input.text; }
size_t pasted_input_cursor(const app::AppState& state) { return state.input.cursor; }
void pasted_input_insert(app::AppState& state, std::string_view text)
{
    // One undo step, as any other edit of the line.
    editor_ops::snapshot(state.input);
    // The cursor is clamped to the text's length, because inserting past the end would throw.
    const size_t cursor = std::min(state.input.cursor, state.input.text.size());
    state.input.text.insert(cursor, text);
    state.input.cursor = cursor + text.size();
}

bool only_word_spaces(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return is_word_space(c); });
}

} // namespace

std::optional<AttachWord> attach_word_next(std::string_view text)
{
    size_t at = skip_word_spaces(text, 0);
    if (at >= text.size())
        return std::nullopt;
    AttachWord out;
    char quote = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (quote) {
            // Only the same quote character closes, so an apostrophe inside double quotes is kept
            // as text.
            if (c == quote)
                quote = 0;
            else
                out.word.push_back(c);
            ++at;
            continue;
        }
        if (is_word_space(c))
            break;
        // A quote opens in the middle of a word too, and the quoted part joins what stands before
        // it.
        if (c == '\'' || c == '"') {
            quote = c;
            ++at;
            continue;
        }
        // A backslash at the very end, or before any other character, falls through and is kept,
        // so the word "C:\dir" survives unchanged.
        if (c == '\\' && at + 1 < text.size() && is_word_space(text[at + 1])) {
            out.word.push_back(text[at + 1]);
            at += 2;
            continue;
        }
        out.word.push_back(c);
        ++at;
    }
    out.consumed = at;
    return out;
}

std::optional<std::string> file_url_decode(std::string_view word)
{
    constexpr std::string_view SCHEME = "file://";
    if (!word.starts_with(SCHEME))
        return std::nullopt;
    std::string_view rest = word.substr(SCHEME.size());
    // The name must end there or be followed by a slash, so a host that merely begins with
    // "localhost" is not cut.
    if (rest.starts_with("localhost") && (rest.size() == 9 || rest[9] == '/'))
        rest.remove_prefix(9);
    std::string decoded = text::url_percent_decode_lenient(rest);
    // Checked after decoding, since the escapes can hide bytes that the raw word did not show.
    if (!text::utf8_is_valid(decoded) || !text::text_is_terminal_safe(decoded))
        return std::nullopt;
    // Starting at 0 for an empty string avoids an out-of-range substr, which would throw.
    const std::string_view after_slash = std::string_view(decoded).substr(decoded.empty() ? 0 : 1);
    // "/C:/a.png" becomes "C:/a.png", while an ordinary "/tmp/a.png" keeps its slash.
    if (decoded.starts_with('/') && (starts_with_drive(after_slash) || starts_with_unc(after_slash)))
        decoded.erase(0, 1);
    return decoded;
}

// Goes by the file's content and not by its extension, so a text file named like an image is
// judged by its bytes.
std::optional<ai::AttachmentKind> pasted_file_kind(const std::filesystem::path& path)
{
    const std::optional<session::FileHead> head = session::attach_file_head(path, PASTED_HEAD_BYTES);
    if (!head)
        return std::nullopt;
    const ai::AttachmentKind kind = session::attach_sniff_type(head->bytes).kind;
    if (kind == ai::AttachmentKind::Other)
        return std::nullopt;
    return kind;
}

// A cheap test of the first characters without touching the disk. It may say yes to ordinary text
// such as a quotation; pasted_paths_scan then decides by looking at the files.
bool pasted_text_looks_like_path(std::string_view pasted)
{
    std::string_view text = pasted.substr(skip_word_spaces(pasted, 0));
    if (text.starts_with('@'))
        text.remove_prefix(1);
    if (text.size() < 2)
        return false;
    const char first = text[0];
    return first == '\'' || first == '"' || first == '/' || first == '~' || text.starts_with("file://")
           || starts_with_unc(text) || starts_with_drive(text);
}

// Stops at the first word that is no attachable file and does not look further, so a path in the
// middle of a sentence stays text. If "/a.png" and "/b.png" are attachable, "/a.png /b.png see"
// gives both paths and rest 13, leaving " see".
PastedPathScan pasted_paths_scan(std::string_view pasted, const std::optional<std::filesystem::path>& home)
{
    PastedPathScan scan;
    size_t at = 0;
    scan.rest = 0;
    while (at < pasted.size()) {
        std::optional<AttachWord> next = attach_word_next(pasted.substr(at));
        if (!next)
            break;
        // The length comes from the pasted bytes, so quotes and leading white space count toward
        // the limit.
        if (next->consumed > PASTED_WORD_MAX)
            break;
        std::string_view word = next->word;
        if (word.starts_with('@'))
            word.remove_prefix(1);
        if (!text::text_is_terminal_safe(word))
            break;
        // Declared outside the branch because word becomes a view into it and is used after the
        // branch ends.
        std::string decoded;
        if (word.starts_with("file://")) {
            std::optional<std::string> path = file_url_decode(word);
            // An address that cannot be decoded keeps its raw form, which word_as_path refuses,
            // and the scan ends there.
            decoded = path ? std::move(*path) : std::string(word);
            word = decoded;
        }
        if (word.size() < 2)
            break;
        std::optional<std::filesystem::path> path = word_as_path(word, home);
        if (!path || !pasted_file_kind(*path))
            break;
        scan.paths.push_back(path->string());
        // consumed is relative to the piece handed to the reader, so it is added to the position.
        // rest moves only after a word was accepted, which leaves a refused word and the space
        // before it in the text.
        at += next->consumed;
        scan.rest = at;
    }
    if (scan.paths.empty())
        scan.rest = 0;
    return scan;
}

std::optional<std::string> attach_file(app::AppState& state, std::string_view path)
{
    // A file already attached counts as success and is tested before the limit, so pasting it
    // again at a full list shows no message.
    if (std::find(state.attachments.begin(), state.attachments.end(), path) != state.attachments.end())
        return std::nullopt;
    const uint32_t limit = session::ATTACHMENT_LIMITS.max_count;
    // Counts the list as it would be with the new file, and the message shows that same number:
    // with a limit of 5 and 5 attached it says 6.
    if (state.attachments.size() + 1 > limit)
        return state::translate_filled("{} attachments — over the limit of {} per message",
                                       {std::to_string(state.attachments.size() + 1), std::to_string(limit)});
    state.attachments.emplace_back(path);
    return std::nullopt;
}

// "/role" alone gives an empty text, which is not the same as none; "/role x" gives " x" with its
// space, and "/roles" gives none. Callers must test for a value and not for text.
std::optional<std::string_view> pasted_role_command_rest(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space_start(text);
    if (!trimmed.starts_with("/role"))
        return std::nullopt;
    const std::string_view rest = trimmed.substr(5);
    if (rest.empty())
        return rest;
    const text::Utf8Step step = text::utf8_decode_at(rest, 0);
    if (!step.valid || !text::is_unicode_white_space(step.code_point))
        return std::nullopt;
    return rest;
}

app::KeyOutcome pasted_role_text_check(app::AppState& state, std::string_view text)
{
    // Broken UTF-8 is refused before the loop, so the steps below decode valid characters only.
    bool plain = text::utf8_is_valid(text);
    for (size_t at = 0; plain && at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        if (step.code_point != '\n' && text::code_point_is_terminal_unsafe(step.code_point))
            plain = false;
        at += step.length;
    }
    if (plain)
        return pasted_outcome(PASTED_OUTCOME_NOT_HANDLED);
    app::app_push_notice_plain(state, ROLE_TEXT_REFUSED, 1);
    return pasted_outcome(PASTED_OUTCOME_REDRAW);
}

// Closes the sheet, then handles role text, then looks for paths. NotHandled leaves the input
// line's text unchanged, so the caller can still paste the whole text; Redraw means the paste is
// used up.
app::KeyOutcome attachment_chips_paste(app::KeyOutcome incoming, app::AppState& state, std::string_view pasted,
                                       const PastedPathHooks& hooks)
{
    if (incoming.variant != PASTED_OUTCOME_NOT_HANDLED)
        return incoming;
    state.sheet.open = false;
    state.sheet.kind = PASTED_SHEET_NONE;
    // Role text is never scanned for paths. That holds when the line already begins with /role,
    // and when the paste brings the command to the start of the line.
    if (pasted_role_command_rest(pasted_input_text(state))
        || (pasted_input_cursor(state) == 0 && pasted_role_command_rest(pasted)))
        return pasted_role_text_check(state, pasted);
    if (!pasted_text_looks_like_path(pasted))
        return pasted_outcome(PASTED_OUTCOME_NOT_HANDLED);
    const PastedPathScan scan = pasted_paths_scan(pasted, tools::glob_home_dir());
    if (scan.paths.empty())
        return pasted_outcome(PASTED_OUTCOME_NOT_HANDLED);
    // A path that fails shows its own notice and the loop goes on. Its text is not put back into
    // the input line.
    for (const std::string& path : scan.paths)
        if (std::optional<std::string> failed = attach_file(state, path))
            app::app_push_error_notice(state, *failed);
    const std::string_view rest = pasted.substr(std::min(scan.rest, pasted.size()));
    // White space alone, such as the blank after a dropped file's path, is discarded and makes no
    // edit.
    if (!rest.empty() && !only_word_spaces(rest)) {
        if (hooks.editor_paste)
            hooks.editor_paste(state, rest);
        else
            pasted_input_insert(state, rest);
    }
    // The paste is input: a Ctrl+C before it no longer counts toward quitting.
    state.input_keys.ctrl_c_armed = false;
    // Runs after the remaining text was inserted, so the menu is updated from the final input
    // line.
    if (hooks.command_menu_update)
        hooks.command_menu_update(state);
    return pasted_outcome(PASTED_OUTCOME_REDRAW);
}

} // namespace quarnel::keys
