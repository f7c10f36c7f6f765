// tools/files/read_attachment.h: the hook through which `read` hands an image or a PDF to the
// model as an attachment; the run set-up installs the maker (it owns the sniffing and the
// attachment limits); any thread.
#pragma once

#include "platform/error.h"
#include "tools/dispatch/tool_outcome.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace quarnel::tools {

// Given the resolved path and the path as the model gave it: none when the file's first bytes
// are no image or document; the attachment; or an error whose message is the text the model
// reads (a limit passed, a file that cannot be prepared). The limits are 5 MiB an image, 10 MiB
// a file, 12 MiB a message, 20 attachments and 8000 pixels a side.
using ReadAttachmentMaker =
    std::function<Result<std::optional<ToolAttachment>>(const std::filesystem::path& path, std::string_view label)>;

// Installs the maker for the whole process (an empty function uninstalls it).
void read_attachment_maker_install(ReadAttachmentMaker maker);

// The installed maker's answer; until one is installed, an error "attachments of read: not
// available yet".
Result<std::optional<ToolAttachment>> read_attachment_make(const std::filesystem::path& path, std::string_view label);

} // namespace quarnel::tools
