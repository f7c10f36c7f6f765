/*
 * Keeps one process-wide maker and passes attachment requests on to it, answering with an error
 * while none is installed.
 */
#include "tools/files/read_attachment.h"

#include "platform/installed.h"

namespace quarnel::tools {

namespace {

platform::Installed<ReadAttachmentMaker> READ_ATTACHMENT_MAKER;

} // namespace

void read_attachment_maker_install(ReadAttachmentMaker maker) { READ_ATTACHMENT_MAKER.set(std::move(maker)); }

Result<std::optional<ToolAttachment>> read_attachment_make(const std::filesystem::path& path, std::string_view label)
{
    // The call runs on this local function object, whatever is installed meanwhile.
    const ReadAttachmentMaker maker = READ_ATTACHMENT_MAKER.get();
    if (!maker)
        return std::unexpected(Error::not_available("attachments of read"));
    return maker(path, label);
}

} // namespace quarnel::tools
