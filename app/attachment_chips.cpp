// app/attachment_chips.cpp: attachment chips and their cache.
#include "app/attachment_chips.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ai/attachment_text.h"
#include "app/app_state.h"
#include "session/oneshot/prompt/attach_files.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

namespace quarnel::app {

namespace {

// The head that is read: a PDF's page count is trusted only when the whole file was read.
constexpr size_t CHIP_HEAD_BYTES = 65536;
// More kept chips than this and those of files no longer pending go.
constexpr size_t CHIPS_KEPT_MOST = 40;

// Gives a name that can be drawn: invalid UTF-8 is replaced first, then text that is not fit for a
// terminal is sanitized, so control bytes in a file name do not act on the screen.
std::string display_name(std::string_view path)
{
    std::string name = text::utf8_lossy(std::filesystem::path(path).filename().string());
    // A path ending in a slash has no file name part: "/tmp/" gives an empty name, and the whole
    // path is shown instead.
    if (name.empty())
        name = text::utf8_lossy(path);
    if (text::text_is_terminal_safe(name))
        return name;
    std::string safe;
    text::push_sanitized_text(name, safe);
    return safe;
}

std::string description(std::string_view path)
{
    const std::optional<session::FileHead> head = session::attach_file_head(std::filesystem::path(path), CHIP_HEAD_BYTES);
    // When the head cannot be read, the size is asked from the file system without throwing. If
    // that fails too, the size shown is that of 0 bytes.
    if (!head) {
        std::error_code failed;
        const uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), failed);
        return ai::format_byte_size(failed ? 0 : uint64_t(size));
    }
    const session::SniffedType type = session::attach_sniff_type(head->bytes);
    std::optional<std::string> described;
    if (type.kind == ai::AttachmentKind::Pdf) {
        ai::DocumentBlock document;
        // A PDF of 70000 bytes exceeds the 65536 read, so its pages are passed as 0 whatever the
        // sniffing found in the head. The byte size is still that of the whole file.
        document.pages = head->size <= CHIP_HEAD_BYTES ? type.pages : 0;
        document.byte_size = head->size;
        described = ai::attachment_describe(document);
    } else if (type.kind != ai::AttachmentKind::Other) {
        ai::ImageBlock image;
        image.kind = type.kind;
        image.width = type.width;
        image.height = type.height;
        image.byte_size = head->size;
        described = ai::attachment_describe(image);
    }
    // The plain size stands in for files of kind Other, and for a PDF or image whose description
    // came back empty.
    return described.value_or(ai::format_byte_size(head->size));
}

} // namespace

// Builds two labels from one description: the chip label separates its parts with middle dots, the
// echo label keeps the commas and puts them in parentheses.
AttachmentChip attachment_chip_build(std::string_view path)
{
    const std::string name = display_name(path);
    const std::string described = description(path);
    AttachmentChip chip;
    chip.path = std::string(path);
    chip.chip_label = "\u25A4 " + name + " \u00B7 ";
    // Copies byte by byte and swaps each comma-space pair for a dot: "a, b" becomes "a · b".
    // Multi-byte characters pass through whole because the pair is plain ASCII.
    for (size_t at = 0; at < described.size();) {
        if (described.compare(at, 2, ", ") == 0) {
            chip.chip_label += " \u00B7 ";
            at += 2;
        } else {
            chip.chip_label += described[at++];
        }
    }
    chip.echo_label = "\u25A4 " + name + " (" + described + ")";
    return chip;
}

// Looks the path up among the kept chips and builds one only on a miss. A kept chip is not rebuilt
// when its file changes. The returned reference points into the vector, so a later call that
// erases or adds chips can invalidate it.
const AttachmentChip& attachment_chip_of(const AppState& state, std::string_view path)
{
    std::vector<AttachmentChip>& chips = state.attachment_chips;
    for (const AttachmentChip& chip : chips)
        if (chip.path == path)
            return chip;
    // Pruning happens only on a miss with 40 or more chips kept, and drops just those whose file
    // is no longer attached. If all 40 are still attached, the list grows past 40.
    if (chips.size() >= CHIPS_KEPT_MOST)
        std::erase_if(chips, [&state](const AttachmentChip& chip) {
            return std::find(state.attachments.begin(), state.attachments.end(), chip.path) == state.attachments.end();
        });
    chips.push_back(attachment_chip_build(path));
    return chips.back();
}

} // namespace quarnel::app
