/*
 * Builds short texts that stand for image and document blocks. The description joins the kind, the
 * pixel size or page count and the rounded byte size; the unsent line wraps that description
 * together with the attachment's name, and the label gives just its path or name. Blocks of other
 * types yield none or an empty string, and counts of zero are left out of the text.
 */
#include "ai/attachment_text.h"

namespace quarnel::ai {

namespace {

constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1048576;
constexpr uint64_t GIB = 1073741824;
// 1023.5 KB and 1023.5 MB: from here on the next unit, so no value reads 1024 of a unit.
constexpr uint64_t KB_BELOW = 1048064;
constexpr uint64_t MB_BELOW = 1073217536;

void append_number(std::string& out, uint64_t n)
{
    out += std::to_string(n);
}

} // namespace

std::string format_byte_size(uint64_t n)
{
    std::string out;
    if (n < KIB) {
        append_number(out, n);
        out += " B";
        return out;
    }
    // GB is the largest unit, so bigger sizes go on counting in it.
    uint64_t divisor = GIB;
    const char* unit = " GB";
    if (n < KB_BELOW) {
        divisor = KIB;
        unit = " KB";
    } else if (n < MB_BELOW) {
        divisor = MIB;
        unit = " MB";
    }
    // Wider than 64 bits: n × 10 overflows near the top of the range.
    const auto wide = static_cast<unsigned __int128>(n);
    // Tenths of the unit, rounded half up by adding half the divisor: 1536 bytes give (15360 +
    // 512) / 1024 = 15, shown as "1.5 KB".
    const auto tenths = static_cast<uint64_t>((wide * 10 + divisor / 2) / divisor);
    // Below ten units one decimal is shown, and a zero decimal is dropped: 20 tenths read "2".
    if (tenths < 100) {
        append_number(out, tenths / 10);
        if (tenths % 10 != 0) {
            out += '.';
            out += static_cast<char>('0' + tenths % 10);
        }
    } else {
        // Rounds from the byte count again, not from the tenths, which would round twice: 10711
        // bytes are 10.46 KB and show as "10 KB", where 105 tenths would give 11.
        append_number(out, static_cast<uint64_t>((wide + divisor / 2) / divisor));
    }
    out += unit;
    return out;
}

std::optional<std::string> attachment_describe(const ContentBlock& block)
{
    const auto* image = std::get_if<ImageBlock>(&block);
    const auto* document = std::get_if<DocumentBlock>(&block);
    if (!image && !document)
        return std::nullopt;
    // The wording follows the kind field, not the block's type; a kind other than Pdf reads
    // "image".
    const AttachmentKind kind = image ? image->kind : document->kind;
    std::string out = kind == AttachmentKind::Pdf ? "PDF document" : "image";
    if (image && image->width > 0 && image->height > 0) {
        out += ' ';
        append_number(out, image->width);
        out += "\u00d7";
        append_number(out, image->height);
    }
    if (document && document->pages > 0) {
        out += ", ";
        append_number(out, document->pages);
        out += " pp.";
    }
    out += ", ";
    out += format_byte_size(image ? image->byte_size : document->byte_size);
    return out;
}

std::string attachment_unsent_line(const ContentBlock& block)
{
    const auto description = attachment_describe(block);
    if (!description)
        return {};
    const auto* image = std::get_if<ImageBlock>(&block);
    // std::get cannot throw here: a description exists just for the two types, and image was ruled
    // out.
    const std::string& name = image ? image->name : std::get<DocumentBlock>(block).name;
    return "[attachment " + name + " \u2014 " + *description + "; contents not sent]";
}

std::string attachment_label(const ContentBlock& block)
{
    const std::string* name = nullptr;
    const std::string* path = nullptr;
    if (const auto* image = std::get_if<ImageBlock>(&block)) {
        name = &image->name;
        path = &image->path;
    } else if (const auto* document = std::get_if<DocumentBlock>(&block)) {
        name = &document->name;
        path = &document->path;
    } else {
        return {};
    }
    return "[attachment " + (path->empty() ? *name : *path) + "]";
}

} // namespace quarnel::ai
