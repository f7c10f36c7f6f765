// session/run/setup/image_service.h: the session's image service behind the `image_generate`
// tool: its providers gathered once, on the first question (from the session's credentials, the
// settings and the environment), then each call one image run in the session's working
// directory. Any tool-call thread; the gathering happens once under a lock.
#pragma once

#include "accounts/web/image_command.h"
#include "agent/utils/cli_side.h"
#include "tools/dispatch/tool_services.h"

#include <mutex>
#include <optional>

namespace quarnel::session {

class SessionImageService final : public tools::ImageService {
public:
    explicit SessionImageService(agent::ImageProvidersPreparer preparer) : m_preparer(std::move(preparer)) {}

    // Whether a provider can be used: the tool is offered only then.
    bool ready();
    Result<tools::ImageAnswer> generate(const tools::ImageRequest& request, const std::filesystem::path& working_dir,
                                        const tools::CancelFlag& cancel) override;

private:
    const accounts::ImageContext& context();

    std::mutex m_mutex;
    std::optional<agent::ImageProvidersPreparer> m_preparer;
    std::optional<accounts::ImageContext> m_context;
};

// The tool's arguments as the options of one run; at most 4 images.
accounts::ImageOptions image_tool_options(const tools::ImageRequest& request);

} // namespace quarnel::session
