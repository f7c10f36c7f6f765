// session/oneshot/prompt/attach_files.cpp: recognising, checking and building attachments.
#include "session/oneshot/prompt/attach_files.h"

#include "ai/attachment_text.h"
#include "ai/png_shrink.h"
#include "agent/repo_probe.h"
#include "state/fs/text_file.h"
#include "state/hash/fnv.h"
#include "state/settings/check/chars.h"
#include "state/lang/lang.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "text/byte_order.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <span>
#include <system_error>

namespace quarnel::session {
namespace fs = std::filesystem;

namespace {

// Turns paths that a person types into image and document blocks for a message. A path comes in
// either on its own, through attachments_read_for_message, or as "@path" in a prompt, through
// attachments_from_prompt; both resolve it and classify it from its first bytes, and yield an
// AttachmentRef holding path and size but no content. attach_prepare_file later reads the file,
// holds it to the recorded size, sniffs it again, may shrink a PNG, applies the limits for one
// file and builds the block. attachments_check_limits then judges the finished blocks of a message
// together. Nothing is kept between calls.
constexpr std::string_view NOT_ATTACHABLE = "what can be attached is a PNG, JPEG, GIF or WebP image, or a PDF";
// Only the start of a file decides whether it is text.
constexpr size_t TEXT_PROBE_BYTES = 8192;

using text::be16_at;
using text::be32_at;
// The caller checks the bounds first. The cast to uint8_t matters: a plain char may be signed, and
// a byte such as 0xF0 would otherwise spread its sign into the upper bits.
uint32_t le16(std::string_view b, size_t at) { return uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8); }
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | (uint8_t(b[at + 2]) << 16); }
uint32_t le32(std::string_view b, size_t at) { return le24(b, at) | (uint32_t(uint8_t(b[at + 3])) << 24); }

// Walks the JPEG segments from marker to marker until a frame header gives the size. Data that
// ends early, or a byte other than 0xFF where a marker belongs, leaves width and height at 0 while
// the caller keeps the kind.
void jpeg_size(std::string_view b, SniffedType& type)
{
    // Skips the two bytes FF D8 that open the file.
    size_t at = 2;
    while (at < b.size()) {
        if (uint8_t(b[at]) != 0xFF || at + 1 >= b.size())
            return;
        const uint8_t marker = uint8_t(b[at + 1]);
        // These markers stand alone, with no length field behind them, so only the marker itself
        // is stepped over.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
        } else if (marker == 0xFF) {
            // 0xFF may be repeated as fill before a marker; moving one byte makes the next 0xFF
            // the start of the pair.
            at += 1;
        } else if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
            // Image data or the end of the image comes next, so no frame header can be reached by
            // segment lengths any more.
            return;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // From the marker: two bytes of marker, two of length, one of precision, then height
            // at 5 and width at 7. Reading both takes 9 bytes. C4, C8 and CC lie in the same range
            // but are not frame headers.
            if (b.size() - at >= 9) {
                type.height = be16_at(b, at + 5);
                type.width = be16_at(b, at + 7);
            }
            return;
        } else {
            if (b.size() - at < 4)
                return;
            // The stored length counts its own two bytes but not the marker. A length of 16
            // therefore moves 18 bytes on.
            at += 2 + be16_at(b, at + 2);
        }
    }
}

// Counts page objects by searching the raw bytes for "/Type" followed by "/Page", without parsing
// the document. The result covers only the bytes passed in, so the head of a file can give a lower
// count than the whole.
uint32_t pdf_page_count(std::string_view b)
{
    uint32_t pages = 0;
    size_t at = 0;
    while ((at = b.find("/Type", at)) != std::string_view::npos) {
        size_t next = at + 5;
        while (next < b.size() && (b[next] == '\t' || b[next] == '\n' || b[next] == '\f' || b[next] == '\r' || b[next] == ' '))
            ++next;
        if (b.substr(next, 5) == "/Page") {
            const size_t after = next + 5;
            // Keeps longer names out: "/Type /Page" counts, while "/Type /Pages", the node of the
            // page tree, does not because of the "s". The cast is needed since isalnum is
            // undefined for negative values.
            const bool word_goes_on = after < b.size() && std::isalnum(static_cast<unsigned char>(b[after]));
            if (!word_goes_on && pages != UINT32_MAX)
                ++pages;
        }
        at += 1;
    }
    return pages;
}

// The path text as the person named it, joined to `cwd` (or under the home directory for "~")
// and rebuilt from its components without consulting the file system.
fs::path attach_path_resolve(std::string_view text, const fs::path& cwd, const std::optional<fs::path>& home)
{
    fs::path joined;
    if (home && text == "~") {
        joined = *home;
    } else if (home && text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
        // All separators after "~" are dropped, because joining an absolute path would replace the
        // home directory: "~//x" would become "/x" instead of a file under home.
        size_t rest = 1;
        while (rest < text.size() && (text[rest] == '/' || text[rest] == '\\'))
            ++rest;
        joined = *home / fs::path(std::string(text.substr(rest)));
    } else {
        // An absolute path replaces `cwd` in this join, so it needs no case of its own. Forms such
        // as "~name" also land here and are taken as ordinary names.
        joined = cwd / fs::path(std::string(text));
    }
    fs::path rebuilt;
    for (const fs::path& part : joined) {
        // Drops "." and the empty part a trailing slash leaves, so "a/./b/" becomes "a/b". A ".."
        // stays, since removing it together with the part before could name another file when that
        // part is a link.
        if (part.empty() || part == ".")
            continue;
        rebuilt /= part;
    }
    return rebuilt;
}

// None when HOME is unset or empty; "~" is then an ordinary file name under `cwd`.
std::optional<fs::path> home_dir()
{
    std::optional<std::string> home = platform::env_var("HOME");
    if (!home || home->empty())
        return std::nullopt;
    return fs::path(*home);
}

// What checking one path found.
struct AttachCheck {
    // Failed means that the status could not be had or nothing exists there, Refused that
    // something exists but cannot be attached. The prompt scan relies on the difference: only
    // Failed makes it try a shorter path. `size` is filled for Media and Text alone.
    enum class Kind : uint8_t { Failed, Media, Text, Refused };
    Kind kind = Kind::Failed;
    uint64_t size = 0;
    std::string message; // Refused
    std::error_code error; // Failed
};

// The first bytes of a file: enough to recognise its kind and to tell text from binary.
constexpr size_t HEAD_BYTES = 64 * 1024;

Result<std::string> read_head(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(Error::from_errno("open", errno, path.string()));
    std::string bytes(HEAD_BYTES, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail bits, which is normal here; only the
    // bad bit is a read error. gcount then gives the real length.
    if (in.bad())
        return std::unexpected(Error::from_errno("read", EIO, path.string()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Judges the first TEXT_PROBE_BYTES only. Empty input counts as text, which is how an empty file
// reaches the Text kind with size 0.
bool looks_like_text(std::string_view bytes)
{
    const std::string_view probe = bytes.substr(0, TEXT_PROBE_BYTES);
    // Needs its own test because NUL is valid UTF-8 and would pass the check below.
    if (probe.find('\0') != std::string_view::npos)
        return false;
    // The allowance for a cut character holds only when the probe is full. A shorter file that
    // ends inside a character has been seen whole and is not text.
    const size_t valid = text::utf8_valid_prefix(probe);
    if (valid == probe.size())
        return true;
    // A character cut off at the end of the probe does not count against it.
    return probe.size() == TEXT_PROBE_BYTES && probe.size() - valid < 4
           && text::utf8_decode_at(probe, valid).length == probe.size() - valid;
}

// Classifies one resolved path; `name` is used only to begin the refusal messages. Status is asked
// first so that directories, pipes and devices are turned away before anything is opened.
AttachCheck attach_path_check(const fs::path& path, std::string_view name)
{
    std::error_code ec;
    // Follows links: a link to an image is judged as the image, and a link whose target is missing
    // ends as Failed.
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        AttachCheck failed;
        failed.error = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        return failed;
    }
    auto refused = [&](std::string_view what) {
        AttachCheck check;
        check.kind = AttachCheck::Kind::Refused;
        check.message = std::string(name) + std::string(what);
        return check;
    };
    if (fs::is_directory(status))
        return refused(": this is a directory");
    if (!fs::is_regular_file(status))
        return refused(": not an ordinary file");
    const uint64_t size = fs::file_size(path, ec);
    Result<std::string> bytes = read_head(path);
    if (!bytes)
        return refused(": cannot be read: " + bytes.error().message());
    AttachCheck check;
    // If the size query failed, the number of bytes read stands in, which is at most HEAD_BYTES.
    check.size = ec ? bytes->size() : size;
    // Comes before the text test, since the start of a PDF can be plain readable characters and
    // would pass as text.
    if (attach_sniff_type(*bytes).kind != ai::AttachmentKind::Other) {
        check.kind = AttachCheck::Kind::Media;
        return check;
    }
    if (!looks_like_text(*bytes))
        return refused(std::string(": not an image and not a PDF — ") + std::string(NOT_ATTACHABLE));
    check.kind = AttachCheck::Kind::Text;
    return check;
}

// The size beside a limit: the formatted size, or the exact count when both format alike.
std::string attach_size_text(uint64_t size, uint64_t limit)
{
    std::string shown = ai::format_byte_size(size);
    if (shown == ai::format_byte_size(limit))
        return std::to_string(size) + " B";
    return shown;
}

// Tells a mention from an "@" inside a word: "see @a.png" and "(@a.png" qualify, "me@host" does
// not. Accepted before the "@" are the start of the text, an opening bracket, Unicode white space
// and the opening guillemet U+00AB.
bool is_mention_start(std::string_view text, size_t at)
{
    if (at == 0)
        return true;
    const char before = text[at - 1];
    if (before == '(' || before == '[')
        return true;
    // The character before the "@": step back to its first byte.
    size_t start = at - 1;
    // The character before may take several bytes, as U+00AB does, so a single byte back is not
    // enough to decode it.
    while (start > 0 && !text::utf8_is_char_boundary(text, start))
        --start;
    const text::Utf8Step step = text::utf8_decode_at(text, start);
    return step.valid && (text::is_unicode_white_space(step.code_point) || step.code_point == 0xAB);
}

// Sets `length` to the bytes of the mark, which is 3 for the ellipsis, and leaves it alone when
// returning false. The path must be longer than the mark, so cutting never empties it.
bool is_trailing_punctuation(std::string_view path, size_t& length)
{
    for (std::string_view mark : {"!", "\"", "'", ")", ",", ".", ":", ";", "?", "]", "\u2026", "\u00BB"}) {
        if (path.size() > mark.size() && path.ends_with(mark)) {
            length = mark.size();
            return true;
        }
    }
    return false;
}

std::string mention_display_text(std::string_view path_text, std::string_view token, char quote, bool escaped,
                                 const fs::path& resolved)
{
    if (!path_text.starts_with('~') && !escaped)
        return std::string(token.substr(1));
    const std::string shown = resolved.string();
    if (quote != 0)
        return quote + shown + quote;
    const bool spaced = std::any_of(shown.begin(), shown.end(), [](char c) { return text::is_ascii_white_space(c) || c == '\v'; });
    if (!spaced)
        return shown;
    // Quotes are added only for a path with white space, and double ones when the path itself
    // holds a single quote.
    if (shown.find('\'') != std::string::npos)
        return "\"" + shown + "\"";
    return "'" + shown + "'";
}

} // namespace

// Recognises a file by its leading bytes, never by its name. Each length test guards the reads
// after it, so a cut-off file can still get its kind while its dimensions stay 0.
SniffedType attach_sniff_type(std::string_view b)
{
    SniffedType type;
    if (b.size() < 3)
        return type;
    if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1a\n")) {
        type.kind = ai::AttachmentKind::Png;
        // After the 8 signature bytes come a 4-byte length and the chunk name at 12; width and
        // height follow at 16 and 20, high byte first.
        if (b.size() >= 24 && b.substr(12, 4) == "IHDR") {
            type.width = be32_at(b, 16);
            type.height = be32_at(b, 20);
        }
        return type;
    }
    if (b.starts_with("\xFF\xD8\xFF")) {
        type.kind = ai::AttachmentKind::Jpeg;
        jpeg_size(b, type);
        return type;
    }
    if (b.size() == 3)
        return type;
    if (b.size() >= 6 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) {
        type.kind = ai::AttachmentKind::Gif;
        if (b.size() >= 10) {
            // GIF stores its sizes low byte first, directly behind the 6-byte signature.
            type.width = le16(b, 6);
            type.height = le16(b, 8);
        }
        return type;
    }
    if (b.size() == 4)
        return type;
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
        type.kind = ai::AttachmentKind::Webp;
        // The first chunk name starts at 12 and its fourth letter tells the three WebP forms
        // apart. The chunk's data starts at 20, after its 4-byte size.
        if (b.size() >= 16 && b.substr(12, 3) == "VP8") {
            const char form = b[15];
            if (form == 'X' && b.size() >= 30) {
                // The canvas is stored as size minus one in 24 bits: bytes 1F 03 00 are 799, so
                // the width is 800.
                type.width = 1 + le24(b, 24);
                type.height = 1 + le24(b, 27);
            } else if (form == 'L' && b.size() >= 25 && uint8_t(b[20]) == 0x2F) {
                // Both sizes share one word, 14 bits each, stored minus one. For 0xC4063 the low
                // bits give 99, so width 100, and the next 14 bits give 49, so height 50.
                const uint32_t word = le32(b, 21);
                type.width = (word & 0x3FFF) + 1;
                type.height = ((word >> 14) & 0x3FFF) + 1;
            } else if (form == ' ' && b.size() >= 30 && b.substr(23, 3) == "\x9D\x01\x2A") {
                // The low 14 bits are the size; the upper two hold a scaling hint and must be
                // masked off. Nothing is added in this form.
                type.width = le16(b, 26) & 0x3FFF;
                type.height = le16(b, 28) & 0x3FFF;
            }
        }
        return type;
    }
    if (b.starts_with("%PDF-")) {
        type.kind = ai::AttachmentKind::Pdf;
        type.pages = pdf_page_count(b);
        return type;
    }
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
        // Only the major brand is looked at; a file with another brand stays Other.
        const std::string_view brand = b.substr(8, 4);
        if (brand == "mif1")
            type.kind = ai::AttachmentKind::Heif;
        else if (brand == "heic" || brand == "heix")
            type.kind = ai::AttachmentKind::Heic;
    }
    return type;
}

// Checks the type twice, by path and again on the open file, because the path may change between
// the two steps.
std::optional<FileHead> attach_file_head(const fs::path& path, size_t limit)
{
    // Looked at first without opening anything: a pipe, a terminal or a device is never opened,
    // so the UI cannot be left waiting on one.
    Result<std::optional<platform::EntryType>> seen = platform::entry_type(path);
    if (!seen || !*seen || **seen != platform::EntryType::File)
        return std::nullopt;
    // Whatever may have replaced the file since is opened without waiting and checked again.
    Result<platform::Fd> file = platform::open_read_only_no_follow(path);
    if (!file)
        return std::nullopt;
    Result<platform::EntryType> opened = platform::open_file_type(*file);
    if (!opened || *opened != platform::EntryType::File)
        return std::nullopt;
    // Asked of the open file rather than the path, so size and bytes belong to the same file.
    Result<uint64_t> size = platform::open_file_size(*file);
    if (!size)
        return std::nullopt;
    FileHead head{std::string(limit, '\0'), *size};
    size_t filled = 0;
    // One read may return less than asked, so reading goes on until the buffer is full or a read
    // returns 0 at the end of the file. The buffer is then cut to what arrived.
    while (filled < head.bytes.size()) {
        Result<size_t> got = platform::read_some(file->get(), std::span<char>(head.bytes).subspan(filled));
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        filled += *got;
    }
    head.bytes.resize(filled);
    return head;
}

std::string_view attachment_extension(ai::AttachmentKind kind)
{
    switch (kind) {
    case ai::AttachmentKind::Png: return "png";
    case ai::AttachmentKind::Jpeg: return "jpg";
    case ai::AttachmentKind::Gif: return "gif";
    case ai::AttachmentKind::Webp: return "webp";
    case ai::AttachmentKind::Heic: return "heic";
    case ai::AttachmentKind::Heif: return "heif";
    case ai::AttachmentKind::Pdf: return "pdf";
    case ai::AttachmentKind::Other: return "";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// Checks a single path without reading it in full; the content is loaded by attach_prepare_file.
// Unlike the prompt scan, it treats text files and missing files as errors.
Result<AttachmentRef> attachments_read_for_message(std::string_view path_text, const fs::path& cwd)
{
    std::string label;
    text::utf8_append_lossy(label, path_text);
    // The system calls stop a path at its first NUL: "a.png\0x" would be opened as "a.png" while
    // the message and the history name the other. A client's JSON string can carry any of them.
    if (state::has_control_char(label))
        return std::unexpected(Error::invalid(label + ": the path holds a control character: nothing was attached"));
    // Resolved from the text as given and not from the label, whose invalid bytes may have been
    // replaced; otherwise such a name would not lead to its file.
    const fs::path path = attach_path_resolve(path_text, cwd, home_dir());
    const AttachCheck check = attach_path_check(path, label);
    switch (check.kind) {
    case AttachCheck::Kind::Media: return AttachmentRef{label, path, check.size};
    case AttachCheck::Kind::Text:
        return std::unexpected(Error::invalid(
            label
            + (check.size > 0
                   ? ": this is text — no need to attach it, the model will read the file itself, mentioning the path is enough"
                   : ": the file is empty — nothing to attach")));
    case AttachCheck::Kind::Refused: return std::unexpected(Error::invalid(check.message));
    case AttachCheck::Kind::Failed:
        // A missing file gets its own error kind, NotFound. Other status failures, such as a
        // denied directory, carry the system's message.
        if (check.error == std::errc::no_such_file_or_directory)
            return std::unexpected(Error(ErrorKind::NotFound, label + ": no such file"));
        return std::unexpected(Error::invalid(label + ": " + check.error.message()));
    }
    return std::unexpected(Error::invalid(label + ": no such file"));
}

// Finds the reason at the end of the message, since the path in front may itself contain ": ". For
// "a.png: no such file" the text "{}: no such file" is translated and filled with "a.png". The
// entries must match the refusals built above byte for byte; a message that matches none comes
// back unchanged.
std::string attach_refusal_shown(const std::string& message)
{
    static constexpr std::string_view REASONS[] = {
        ": no such file",
        ": this is a directory",
        ": not an ordinary file",
        ": the file is empty \u2014 nothing to attach",
        ": this is text \u2014 no need to attach it, the model will read the file itself, mentioning the path is enough",
        ": the path holds a control character: nothing was attached",
        ": not an image and not a PDF \u2014 what can be attached is a PNG, JPEG, GIF or WebP image, or a PDF",
    };
    for (const std::string_view reason : REASONS)
        if (message.size() > reason.size() && message.ends_with(reason))
            return state::translate_filled("{}" + std::string(reason),
                                           {std::string_view(message).substr(0, message.size() - reason.size())});
    return message;
}

// The first reference wins: a later one with an equal path is dropped together with its label and
// size.
void attachments_push_unique(std::vector<AttachmentRef>& list, AttachmentRef ref)
{
    const bool present = std::any_of(list.begin(), list.end(),
                                     [&](const AttachmentRef& other) { return agent::path_components_equal(other.path, ref.path); });
    if (!present)
        list.push_back(std::move(ref));
}

// Goes through the prompt once, from "@" to "@". Each mention is cut out as a token, resolved and
// checked, then written to the result in the form its kind calls for; the text between mentions is
// copied as it is.
MentionScan attachments_from_prompt(std::string_view prompt, const fs::path& cwd)
{
    MentionScan scan;
    const std::optional<fs::path> home = home_dir();
    // Everything in the prompt before `copied` is already in scan.text. A skipped "@" moves only
    // `at`, so it is copied later with the text around it.
    size_t copied = 0;
    size_t at = 0;
    while ((at = prompt.find('@', at)) != std::string_view::npos) {
        if (at + 1 >= prompt.size() || !is_mention_start(prompt, at)) {
            ++at;
            continue;
        }
        // The token after the "@".
        std::string path_text;
        size_t end = at + 1;
        char quote = 0;
        bool escaped = false;
        if (prompt[end] == '"' || prompt[end] == '\'') {
            quote = prompt[end];
            const size_t close = prompt.find(quote, end + 1);
            // Without a closing quote, or with nothing between the quotes, the "@" is ordinary
            // text. Inside quotes a backslash has no special meaning.
            if (close == std::string_view::npos || close == end + 1) {
                ++at;
                continue;
            }
            path_text = std::string(prompt.substr(end + 1, close - end - 1));
            end = close + 1;
        } else {
            while (end < prompt.size()) {
                const text::Utf8Step step = text::utf8_decode_at(prompt, end);
                if (text::is_unicode_white_space(step.code_point))
                    break;
                // A backslash escapes only white space. Before anything else it stays in the path,
                // so "a\b" keeps it.
                if (prompt[end] == '\\' && end + 1 < prompt.size()) {
                    const text::Utf8Step next = text::utf8_decode_at(prompt, end + 1);
                    if (text::is_unicode_white_space(next.code_point)) {
                        path_text.append(prompt.substr(end + 1, next.length));
                        escaped = true;
                        end += 1 + next.length;
                        continue;
                    }
                }
                path_text.append(prompt.substr(end, step.length));
                end += step.length;
            }
            if (path_text.empty()) {
                ++at;
                continue;
            }
        }

        fs::path resolved = attach_path_resolve(path_text, cwd, home);
        AttachCheck check = attach_path_check(resolved, path_text);
        size_t cut = 0;
        // Sentence punctuation is cut only when the path as typed is not found, so a file really
        // named "a.png." wins. For "(see @a.png)." the path "a.png)." loses "." and then ")".
        // Quoted or escaped paths are exempt; `end` may shrink by the same number of bytes because
        // an unescaped path is an exact copy of the prompt.
        while (check.kind == AttachCheck::Kind::Failed && quote == 0 && !escaped && is_trailing_punctuation(path_text, cut)) {
            path_text.resize(path_text.size() - cut);
            end -= cut;
            resolved = attach_path_resolve(path_text, cwd, home);
            check = attach_path_check(resolved, path_text);
        }
        // Taken after the cutting, so the removed punctuation is left in the prompt and copied as
        // ordinary text.
        const std::string_view token = prompt.substr(at, end - at);
        scan.text.append(prompt.substr(copied, at - copied));
        switch (check.kind) {
        case AttachCheck::Kind::Media:
            scan.text += mention_display_text(path_text, token, quote, escaped, resolved);
            // The label keeps the "@" and any quotes; attach_prepare_file strips the "@" for its
            // messages.
            attachments_push_unique(scan.attachments, AttachmentRef{std::string(token), resolved, check.size});
            break;
        case AttachCheck::Kind::Text:
            scan.text += mention_display_text(path_text, token, quote, escaped, resolved);
            // Text is listed without a note: the path stays in the prompt for the model to read.
            scan.not_attached.push_back(path_text);
            break;
        case AttachCheck::Kind::Refused:
            // The token keeps its "@" here, and the reason goes to the notes.
            scan.text += token;
            scan.not_attached.push_back(path_text);
            scan.notes.push_back(check.message);
            break;
        // Not a file at all, such as a user name after "@": the prompt stays as typed, with no
        // note.
        case AttachCheck::Kind::Failed: scan.text += token; break;
        }
        copied = end;
        at = end;
    }
    // Copies the rest after the last mention, or the whole prompt when there was none.
    scan.text.append(prompt.substr(copied));
    return scan;
}

// Trusts `type` to describe `bytes` and does not sniff again.
Result<ai::ContentBlock> attach_block_build(std::string bytes, const SniffedType& type, std::string name, std::string path)
{
    if (type.kind == ai::AttachmentKind::Other)
        return std::unexpected(Error::invalid(name + ": not an image and not a PDF — " + std::string(NOT_ATTACHABLE)));
    // Hash and size must be taken before the bytes are moved into the shared, read-only string.
    const uint64_t hash = state::fnv1a_64(bytes);
    const uint64_t size = bytes.size();
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    if (type.kind == ai::AttachmentKind::Pdf)
        return ai::DocumentBlock{type.kind, type.pages, size, std::move(name), std::move(path), std::move(shared), hash};
    return ai::ImageBlock{type.kind, type.width, type.height, size, std::move(name), std::move(path), std::move(shared), hash};
}

Result<ai::ContentBlock> attach_prepare_file(const AttachmentRef& ref, const AttachmentLimits& limits)
{
    const std::string name = ref.label.starts_with('@') ? ref.label.substr(1) : ref.label;
    // The kind is not known yet, so the larger limit applies, sparing a read that could only end
    // in refusal. attach_check_limits applies the limit of the kind afterwards.
    const uint64_t largest = std::max(limits.image_bytes, limits.file_bytes);
    if (ref.size > largest)
        return std::unexpected(Error::invalid(name + ": " + attach_size_text(ref.size, largest) + " — over the limit of "
                                              + ai::format_byte_size(largest)));
    const std::string changed = name + ": the file changed after it was attached";
    std::error_code ec;
    const fs::file_status status = fs::status(ref.path, ec);
    if (ec || !fs::exists(status))
        return std::unexpected(Error::invalid(name + ": the file is gone"));
    if (!fs::is_regular_file(status))
        return std::unexpected(Error::invalid(changed));
    // Read at most the recorded size: a file that grew is refused instead of read half.
    Result<std::string> bytes = state::read_text_file(ref.path.string(), ref.size);
    if (!bytes) {
        switch (bytes.error().kind()) {
        case ErrorKind::NotFound: return std::unexpected(Error::invalid(name + ": the file is gone"));
        // With the read capped at the recorded size, an Invalid error is reported as a changed
        // file.
        case ErrorKind::Invalid: return std::unexpected(Error::invalid(changed));
        case ErrorKind::Io:
        case ErrorKind::AlreadyExists:
        case ErrorKind::PermissionDenied:
        case ErrorKind::TimedOut:
        case ErrorKind::Cancelled:
        case ErrorKind::NotAvailable: break;
        }
        return std::unexpected(Error::invalid(name + ": cannot be read: " + bytes.error().message()));
    }
    // Catches a file that became shorter since it was checked.
    if (bytes->size() != ref.size)
        return std::unexpected(Error::invalid(changed));

    // Sniffed again because the reference carries no type, and the earlier check saw only the
    // head. Here the PDF page count covers the whole file.
    SniffedType type = attach_sniff_type(*bytes);
    if (type.kind == ai::AttachmentKind::Other)
        return std::unexpected(Error::invalid(name + ": not an image and not a PDF — " + std::string(NOT_ATTACHABLE)));
    // Only the side length triggers shrinking: with a limit of 8000, a PNG of 9000 by 100 is
    // tried. One with sides in range but too many bytes goes straight to the limit check.
    if (type.kind == ai::AttachmentKind::Png && std::max(type.width, type.height) > limits.max_side) {
        // When it cannot be shrunk, the file goes on as read and the side limit refuses it.
        if (std::optional<ai::ShrunkPng> shrunk = ai::png_shrink_to_fit(*bytes, limits.max_side, limits.image_bytes)) {
            *bytes = std::move(shrunk->bytes);
            // The new dimensions must replace the old ones, or the side check below would still
            // refuse the shrunk image.
            type.width = shrunk->width;
            type.height = shrunk->height;
        }
    }
    if (std::optional<std::string> over = attach_check_limits(name, bytes->size(), type, limits))
        return std::unexpected(Error::invalid(std::move(*over)));
    // The block is named by the file, not by the path as typed, and both texts are UTF-8.
    const std::string file_name = ref.path.filename().string();
    return attach_block_build(std::move(*bytes), type, file_name.empty() ? name : text::utf8_lossy(file_name),
                              text::utf8_lossy(ref.path.string()));
}

// A value equal to its limit passes. PDFs skip the side test in effect, because their width and
// height stay 0.
std::optional<std::string> attach_check_limits(std::string_view name, uint64_t bytes, const SniffedType& type,
                                               const AttachmentLimits& limits)
{
    const bool pdf = type.kind == ai::AttachmentKind::Pdf;
    const uint64_t limit = pdf ? limits.file_bytes : limits.image_bytes;
    if (bytes > limit)
        return std::string(name) + ": " + (pdf ? "PDF document " : "image ") + attach_size_text(bytes, limit)
               + " — over the limit of " + ai::format_byte_size(limit);
    if (std::max(type.width, type.height) > limits.max_side)
        return std::string(name) + ": image " + std::to_string(type.width) + "\u00D7" + std::to_string(type.height)
               + " — a side over " + std::to_string(limits.max_side) + " px";
    return std::nullopt;
}

// Counts the prepared blocks, so a shrunk image weighs its reduced size; other block kinds are
// ignored. With the default limits 20 attachments pass and 21 do not, and two images of 5 MiB fit
// into the 12 MiB while three do not. The count is reported first when both limits are exceeded.
std::optional<std::string> attachments_check_limits(const std::vector<ai::ContentBlock>& blocks, const AttachmentLimits& limits)
{
    uint64_t count = 0;
    uint64_t total = 0;
    for (const ai::ContentBlock& block : blocks) {
        if (const auto* image = std::get_if<ai::ImageBlock>(&block)) {
            ++count;
            total += image->byte_size;
        } else if (const auto* document = std::get_if<ai::DocumentBlock>(&block)) {
            ++count;
            total += document->byte_size;
        }
    }
    if (count > limits.max_count)
        return state::translate_filled("{} attachments — over the limit of {} per message",
                                       {std::to_string(count), std::to_string(limits.max_count)});
    if (total > limits.message_bytes)
        return state::translate_filled("the attachments together {} — over the limit of {} per message",
                                       {ai::format_byte_size(total), ai::format_byte_size(limits.message_bytes)});
    return std::nullopt;
}

} // namespace quarnel::session
