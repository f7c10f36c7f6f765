// accounts/web/image_command.h: the image command's words, help and reports, one image run
// from the options to the written files, and `/image` as the terminal UI runs it. Blocking on
// the caller's thread; another thread may set the run's cancel flag.
#pragma once

#include "accounts/image/image_providers.h"
#include "accounts/web/image_provider_set.h"
#include "platform/error.h"
#include "state/env_source.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state {
struct Settings;
}

namespace quarnel::accounts {

inline constexpr size_t IMAGE_MAX_INPUTS = 4;

// What one run is asked for: the command line's options, or the image tool's arguments.
struct ImageOptions {
    std::string prompt;
    std::vector<std::string> inputs;
    std::optional<std::string> out;
    std::optional<std::string> mask;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> size, aspect, quality, format, background;
    uint8_t count = 1;
    bool json = false;
    bool help = false;
    bool list = false;
};

// The providers a run chooses from.
struct ImageContext {
    ImageProviderSet set;
};

struct ImageFile {
    std::filesystem::path path;
    std::optional<uint32_t> width, height;
    std::string format;     // png, jpg, gif, webp, svg
    std::string media_type; // image/png, ...
    uint64_t bytes = 0;
};

struct ImageRunResult {
    std::optional<uint64_t> cost_picoticks;
    std::string provider;
    std::string model;
    std::vector<ImageFile> files;
    std::optional<std::string> note;
    state::ImageProviderKind dialect = state::ImageProviderKind::Custom;
};

// The words of `quarnel image` and `/image`; the error texts are English.
std::expected<ImageOptions, std::string> image_options_parse(const std::vector<std::string>& words);

// The help text, in Russian where the person's language is; no line feed after the last line.
std::string image_help_text();

// "generated N image(s) via P (M) · $0.012", a line per file, and the note.
std::string image_result_text(const ImageRunResult& result, const std::filesystem::path& working_dir);
// One compact JSON object: provider, dialect, model, cost_picoticks, note, files.
std::string image_result_json(const ImageRunResult& result);

// One run: the provider and model chosen, the inputs read, the images made and written. The
// files are named by the out option (written over), else "image-" + the UTC stamp in the working
// directory, created new: a name already there gets "-2", "-3", ... before its extension.
std::expected<ImageRunResult, std::string> image_command_run(const ImageContext& context, const ImageOptions& options,
                                                             const std::filesystem::path& working_dir,
                                                             const ImageCancel& cancel);

// `/image` with its words: the help, the provider list or the text report; the usage text
// when there is no prompt.
Result<std::string> image_slash_run(const std::vector<std::string>& words, const state::Settings& settings,
                                    const state::EnvSource& env, const std::filesystem::path& working_dir);

} // namespace quarnel::accounts
