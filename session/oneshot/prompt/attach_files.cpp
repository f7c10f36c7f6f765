// session/oneshot/prompt/attach_files.cpp: recognising, checking and building attachments.
#include "session/oneshot/prompt/attach_files.h"

namespace quarnel::session {

SniffedType attach_sniff_type(std::string_view) { return {}; }

std::string_view attachment_extension(ai::AttachmentKind) { return {}; }

Result<AttachmentRef> attachments_read_for_message(std::string_view, const std::filesystem::path&)
{
    return std::unexpected(Error::not_available("attachments"));
}

MentionScan attachments_from_prompt(std::string_view prompt, const std::filesystem::path&) { return {std::string(prompt), {}, {}, {}}; }

void attachments_push_unique(std::vector<AttachmentRef>& list, AttachmentRef ref) { list.push_back(std::move(ref)); }

Result<ai::ContentBlock> attach_block_build(std::string, const SniffedType&, std::string, std::string)
{
    return std::unexpected(Error::not_available("attachments"));
}

Result<ai::ContentBlock> attach_prepare_file(const AttachmentRef&, const AttachmentLimits&)
{
    return std::unexpected(Error::not_available("attachments"));
}

Result<std::string> attach_png_fit(std::string_view, uint32_t, uint64_t)
{
    return std::unexpected(Error::not_available("image scaling"));
}

std::optional<std::string> attachments_check_limits(const std::vector<ai::ContentBlock>&, const AttachmentLimits&) { return std::nullopt; }

} // namespace quarnel::session
