// session/oneshot/prompt/oneshot_prompt.cpp: the one-shot prompt and its attachments.
#include "session/oneshot/prompt/oneshot_prompt.h"

#include "ai/attachment_text.h"
#include "ai/png_shrink.h"
#include "state/lang/lang.h"
#include "platform/console.h"
#include "platform/file.h"
#include "session/interrupt.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <variant>

namespace quarnel::session {
namespace {

constexpr std::string_view PIPE_EXAMPLE = "`wl-paste -t image/png | quarnel -p -a - \"what is on it?\"`";

class ProcessStdin final : public PromptStdin {
public:
    bool is_console() const override { return platform::stdin_is_console(); }

    Result<std::string> read_up_to(size_t max) override
    {
        // The read never looks at the cancel flag: a stop while the attachment is awaited ends
        // the process at once with 130, as one while the prompt is awaited does.
        const StdinBlockingRead reading;
        std::string bytes;
        std::array<char, 65536> chunk;
        // A pipe may hand over less than was asked for, so the loop goes on until `max` bytes are
        // held or the input ends.
        while (bytes.size() < max) {
            // The last request shrinks to what is still wanted, so the result cannot pass `max`:
            // with `max` at 70000 and full reads, 65536 bytes are asked for first and then 4464.
            const size_t want = std::min(chunk.size(), max - bytes.size());
            const size_t got = QUARNEL_TRY(platform::read_some(0, std::span<char>(chunk.data(), want)));
            if (got == 0)
                break;
            bytes.append(chunk.data(), got);
        }
        return bytes;
    }
};

Error prompt_error(std::string message) { return Error::invalid(std::move(message)); }

// One source of an attachment, in the order the message carries them.
struct StdinEntry {};
using AttachmentEntry = std::variant<AttachmentRef, StdinEntry>;

bool is_image_or_pdf(ai::AttachmentKind kind)
{
    switch (kind) {
    case ai::AttachmentKind::Png:
    case ai::AttachmentKind::Jpeg:
    case ai::AttachmentKind::Gif:
    case ai::AttachmentKind::Webp:
    case ai::AttachmentKind::Pdf: return true;
    // HEIC and HEIF have kinds of their own but are refused like unknown content.
    case ai::AttachmentKind::Heic:
    case ai::AttachmentKind::Heif:
    case ai::AttachmentKind::Other: return false;
    }
    // Reached by a value that matches no enumerator; with no default label above, a compiler's
    // switch warning can point at a kind added later.
    return false;
}

void push_entry(std::vector<AttachmentEntry>& entries, std::vector<AttachmentRef>& files, AttachmentRef ref)
{
    // Growth of `files` is the sign that the reference was new. `files` serves just to find
    // duplicates, while `entries` keeps the sending order and also holds stdin's place. `ref` is
    // passed on unmoved first, because it is still needed for `entries`.
    const size_t before = files.size();
    attachments_push_unique(files, ref);
    if (files.size() != before)
        entries.emplace_back(std::move(ref));
}

} // namespace

std::unique_ptr<PromptStdin> process_prompt_stdin() { return std::make_unique<ProcessStdin>(); }

Result<ai::ContentBlock> stdin_attachment_block(std::string bytes, const AttachmentLimits& limits)
{
    if (bytes.empty())
        return std::unexpected(prompt_error(state::translate_filled("stdin: empty — an image is fed in through a pipe: {}", {PIPE_EXAMPLE})));
    // Input exactly at the limit passes. `oneshot_prompt_prepare` reads at most one byte more than
    // the limit, so an over-long pipe is refused here without being read to its end.
    if (bytes.size() > limits.file_bytes)
        return std::unexpected(
            prompt_error(state::translate_filled("stdin: the attachment is over the {} limit", {ai::format_byte_size(limits.file_bytes)})));
    SniffedType type = attach_sniff_type(bytes);
    if (!is_image_or_pdf(type.kind))
        return std::unexpected(prompt_error(std::string(state::translate_ui_text(
            "stdin: not an image and not a PDF — what can be attached is a PNG, JPEG, GIF or WebP image, or a PDF"))));
    // The longer side decides: with a `max_side` of 2000, a 3000x500 PNG is scaled and a 2000x2000
    // one is left alone. When shrinking gives no result, the original bytes and sizes go on to the
    // limit check below.
    if (type.kind == ai::AttachmentKind::Png && std::max(type.width, type.height) > limits.max_side) {
        if (std::optional<ai::ShrunkPng> shrunk = ai::png_shrink_to_fit(bytes, limits.max_side, limits.image_bytes)) {
            bytes = std::move(shrunk->bytes);
            // The sniffed sizes must follow the new bytes, since both the limit check and the
            // block are given `type`.
            type.width = shrunk->width;
            type.height = shrunk->height;
        }
    }
    std::string_view extension = attachment_extension(type.kind);
    const std::string name = "stdin." + std::string(extension.empty() ? "bin" : extension);
    // Checked after the shrinking, so a PNG is measured by what will be sent and not by what was
    // piped in.
    if (std::optional<std::string> over = attach_check_limits(name, bytes.size(), type, limits))
        return std::unexpected(prompt_error(std::move(*over)));
    return attach_block_build(std::move(bytes), type, name, "");
}

Result<OneshotPrompt> oneshot_prompt_prepare(const Invocation& invocation, const std::filesystem::path& cwd,
                                             PromptStdin& input)
{
    const bool stdin_attached = std::find(invocation.attachments.begin(), invocation.attachments.end(), "-")
                                != invocation.attachments.end();
    // Refused before any file or input is read; otherwise the run would sit waiting for image
    // bytes from the keyboard.
    if (stdin_attached && input.is_console())
        return std::unexpected(prompt_error(
            state::translate_filled("`-a -` reads an image from a pipe, and stdin is a terminal: {}", {PIPE_EXAMPLE})));

    OneshotPrompt prompt;
    prompt.text = std::string(text::trim_unicode_white_space(invocation.prompt));
    // A prompt of nothing but white space counts as empty after the trim, yet it is accepted when
    // there is an attachment or a goal to work on.
    if (prompt.text.empty() && invocation.attachments.empty() && !invocation.goal)
        return std::unexpected(
            prompt_error(std::string(state::translate_ui_text("empty prompt: pass the text as an argument or on stdin"))));

    std::vector<AttachmentEntry> entries;
    std::vector<AttachmentRef> files;
    bool stdin_listed = false;
    for (const OsText& item : invocation.attachments) {
        if (item == "-") {
            // Standard input is read once; a second `-a -` has nothing left to give.
            if (!stdin_listed)
                entries.emplace_back(StdinEntry{});
            stdin_listed = true;
            continue;
        }
        // The first path that cannot be read ends the preparation; a path merely mentioned in the
        // prompt is reported through `not_attached` and `notes` instead.
        Result<AttachmentRef> ref = attachments_read_for_message(item, cwd);
        if (!ref)
            return std::unexpected(prompt_error(attach_refusal_shown(ref.error().message())));
        push_entry(entries, files, std::move(*ref));
    }
    // Mentions are looked for just in a prompt given directly and without an agent; otherwise the
    // trimmed text stays as it is. They come after the `-a` items, so a file both attached and
    // mentioned keeps its `-a` place and is sent once.
    if (!invocation.agent && !invocation.prompt_from_stdin) {
        MentionScan scan = attachments_from_prompt(prompt.text, cwd);
        prompt.text = std::move(scan.text);
        prompt.not_attached = std::move(scan.not_attached);
        prompt.notes = std::move(scan.notes);
        for (AttachmentRef& ref : scan.attachments)
            push_entry(entries, files, std::move(ref));
    }

    // Blocks are built after all paths have been resolved, so a bad path is refused before stdin
    // is consumed.
    for (const AttachmentEntry& entry : entries) {
        // The lambda is called on the spot; it gives the file and stdin branches one result type,
        // so their failures meet in the single check below.
        Result<ai::ContentBlock> block = [&]() -> Result<ai::ContentBlock> {
            if (const auto* ref = std::get_if<AttachmentRef>(&entry))
                return attach_prepare_file(*ref, ATTACHMENT_LIMITS);
            // One byte past the limit tells an over-long stdin from one that is exactly at it.
            Result<std::string> bytes = input.read_up_to(ATTACHMENT_LIMITS.file_bytes + 1);
            if (!bytes)
                return std::unexpected(
                    prompt_error(state::translate_filled("stdin: cannot be read: {}", {bytes.error().message()})));
            return stdin_attachment_block(std::move(*bytes), ATTACHMENT_LIMITS);
        }();
        if (!block)
            return std::unexpected(prompt_error(block.error().message()));
        prompt.attachments.push_back(std::move(*block));
    }
    // The earlier checks look at one attachment at a time; this one is given the whole list.
    if (std::optional<std::string> over = attachments_check_limits(prompt.attachments, ATTACHMENT_LIMITS))
        return std::unexpected(prompt_error(std::move(*over)));
    return prompt;
}

} // namespace quarnel::session
