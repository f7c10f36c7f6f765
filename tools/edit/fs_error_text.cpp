/*
 * Turns a file tool's failure into the text the model reads: the error's kind picks a template,
 * and the path as the caller gave it fills the first placeholder. The near-miss details come from
 * the separate `report` argument; `error.report` is not read here.
 */
#include "tools/edit/fs_error_text.h"

#include "platform/error.h"
#include "state/lang/lang.h"
#include "tools/fsutil/file_names.h"


namespace quarnel::tools {

namespace {

using state::fill_placeholders;


std::string lines_list(const FsError& error)
{
    std::string out;
    for (size_t i = 0; i < error.lines.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += std::to_string(error.lines[i]);
    }
    return out;
}

} // namespace

std::string fs_error_text(const FsError& error, std::string_view path, const std::optional<NearReport>& report)
{
    switch (error.kind) {
    case FsErrorKind::NotFound:
        return fill_placeholders("{}: there is no such file", {path});
    case FsErrorKind::IsDirectory:
        return fill_placeholders("{}: this is a directory", {path});
    case FsErrorKind::Binary:
        return fill_placeholders("{}: a binary file, there is no sense in reading it", {path});
    case FsErrorKind::OldNotFound:
        if (!report)
            return fill_placeholders("{}: the fragment `old` was not found", {path});
        // A report that is not close still shows the most alike place, but advises a search
        // instead of a corrected `old`.
        if (!report->close)
            return fill_placeholders("{}: the fragment `old` was not found, and nothing in the file is close to it; the most "
                               "alike is at line {}:\n{}{}If this is not the place, find it with grep or read before "
                               "the next edit", {path, std::to_string(report->first_line), report->snippet,
                               sentence_from_fragment(report->message)});
        // Nothing stands between the snippet, the message and the advice, so any separator must
        // come from the filled values.
        return fill_placeholders("{}: the fragment `old` was not found, not even ignoring indentation, quotes and line ends; "
                           "the nearest is at line {}:\n{}{}Send `old` as the file has it", {path, std::to_string(report->first_line), report->snippet, sentence_from_fragment(report->message)});
    case FsErrorKind::ReplacementCharMismatch:
        // The character is spelled as byte escapes; a hex escape runs on through following hex
        // digits, so the backtick after `\xBD` also ends it.
        return fill_placeholders("{}: the fragment `old` with a `\xEF\xBF\xBD` does not match the bytes of the file: the file "
                           "is not in UTF-8, and that is how read shows the bytes that cannot be passed in `old`; take "
                           "a fragment without a `\xEF\xBF\xBD`, or edit through bash", {path});
    case FsErrorKind::NotRegular:
        return fill_placeholders("{}: not a regular file (a device, a pipe or a socket); read, write and edit work only with "
                           "regular files", {path});
    case FsErrorKind::Ambiguous:
        // Without line numbers the other template would show an empty list.
        if (error.lines.empty())
            return fill_placeholders("{}: the fragment `old` occurs {} times; make it more precise or pass replace_all", {path,
                               std::to_string(error.count)});
        // With 12 matches and 8 recorded lines, 8 < 12 adds the ellipsis; with 2 of 2 the list
        // closes plainly.
        return fill_placeholders("{}: the fragment `old` occurs {} times (lines {}{}); make it more precise or pass "
                           "replace_all", {path, std::to_string(error.count), lines_list(error), error.lines.size() < error.count ? std::string_view(", …") : std::string_view()});
    // `edit_apply` also answers this for an empty list of edits and for an edit whose two texts
    // are both empty.
    case FsErrorKind::Same:
        return fill_placeholders("{}: `old` and `new` are the same", {path});
    case FsErrorKind::Changed:
        return fill_placeholders("{}: the file has changed since your last read, write or edit — it was touched from the "
                           "outside (a human, bash, another process); the file is untouched: read it again and repeat", {path});
    case FsErrorKind::Io:
        return fill_placeholders("{}: {}", {path, error.text});
    }
    // Reached only if `kind` holds no named value, since each case returns.
    return fill_placeholders("{}: {}", {path, error.text});
}

} // namespace quarnel::tools
