// session/run/setup/image_service.cpp: the image tool's runs over the session's providers.
#include "session/run/setup/image_service.h"

#include <algorithm>

namespace quarnel::session {

// The reference is used after the lock is released; this holds because m_context is filled once
// and never assigned again. Resetting or refilling it would break callers still reading it.
const accounts::ImageContext& SessionImageService::context()
{
    std::lock_guard lock(m_mutex);
    if (!m_context) {
        accounts::ImageContext made;
        if (m_preparer) {
            // A failed gathering leaves the provider set as default-constructed and its error is
            // dropped. The context is stored all the same, so a failure is not tried again in this
            // session.
            Result<accounts::ImageProviderSet> set = agent::image_providers_prepare(std::move(*m_preparer));
            if (set)
                made.set = std::move(*set);
            // Moving from the value leaves the optional engaged, so it is cleared explicitly.
            m_preparer.reset();
        }
        m_context = std::move(made);
    }
    return *m_context;
}

// The first call may do the whole gathering and so take longer; other threads asking meanwhile
// wait on the lock.
bool SessionImageService::ready() { return !context().set.candidates.empty(); }

accounts::ImageOptions image_tool_options(const tools::ImageRequest& request)
{
    accounts::ImageOptions options;
    options.prompt = request.prompt;
    options.inputs = request.inputs;
    // Inputs beyond the limit are cut without an error, keeping the first ones in order.
    if (options.inputs.size() > accounts::IMAGE_MAX_INPUTS)
        options.inputs.resize(accounts::IMAGE_MAX_INPUTS);
    options.out = request.out;
    options.mask = request.mask;
    options.provider = request.provider;
    options.model = request.model;
    options.size = request.size;
    options.aspect = request.aspect_ratio;
    options.quality = request.quality;
    options.format = request.format;
    options.background = request.background;
    // Clamped before narrowing to eight bits: 257 would otherwise wrap to 1, but here gives 4, and
    // 0 gives 1.
    options.count = uint8_t(std::clamp<uint32_t>(request.n, 1, 4));
    return options;
}

Result<tools::ImageAnswer> SessionImageService::generate(const tools::ImageRequest& request,
                                                         const std::filesystem::path& working_dir,
                                                         const tools::CancelFlag& cancel)
{
    // Gathers the providers itself if ready() was never called, so the two need no fixed order.
    const accounts::ImageContext& made = context();
    std::expected<accounts::ImageRunResult, std::string> run =
        accounts::image_command_run(made, image_tool_options(request), working_dir, cancel);
    if (!run)
        return std::unexpected(Error::invalid(std::move(run.error())));
    return tools::ImageAnswer{accounts::image_result_text(*run, working_dir), run->cost_picoticks};
}

} // namespace quarnel::session
