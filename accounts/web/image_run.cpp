// accounts/web/image_run.cpp: one image run: choosing the provider and model, reading the
// inputs, generating, naming and writing the files.
#include "accounts/image/image_generate.h"
#include "accounts/image/image_input.h"
#include "accounts/web/image_command.h"
#include "platform/file.h"
#include "state/fs/atomic_write.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/dates.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <chrono>

namespace quarnel::accounts {

namespace {

namespace fs = std::filesystem;

// Turns one set of options into image files and a report on them. Control runs straight down: the
// prompt check, the provider, the model, the inputs and mask, the generating call, and then each
// image is recognized by its bytes, named and written. The prompt, provider and input checks come
// before the generating call, so an unreadable input ends the run before any image is asked for.
// The chosen candidate is a pointer into the caller's set, which must stay alive and unchanged
// during the run. Blank provider, model, mask and out options count as absent.
std::optional<std::string> trimmed(const std::optional<std::string>& value)
{
    if (!value)
        return std::nullopt;
    const std::string_view text = text::trim_unicode_white_space(*value);
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

// A named provider is matched in two rounds, first against candidate names and account texts, then
// by dialect. Without a name the first automatic candidate wins. The error says which case failed:
// a built-in provider without a key, an unknown name beside usable ones, or no candidates at all.
std::expected<const ImageProviderCandidate*, std::string> candidate_choose(const ImageProviderSet& set,
                                                                            const std::optional<std::string>& provider)
{
    const bool russian = state::lang_translates_now();
    if (const std::optional<std::string> wanted = trimmed(provider)) {
        for (const ImageProviderCandidate& candidate : set.candidates)
            if (text::ascii_equal_nocase(candidate.name, *wanted) || text::ascii_equal_nocase(candidate.account, *wanted))
                return &candidate;
        // Reached when no name or account text matched. If the only Google account is
        // `google/work`, asking for `google` fails the exact round and finds that account here by
        // its dialect.
        const state::ImageProviderKind kind = state::image_provider_kind_parse(*wanted);
        // Relies on the built-in kinds coming before Custom in the enum. Only they get the advice
        // to set a key variable, which is taken from their row.
        if (kind < state::ImageProviderKind::Custom) {
            for (const ImageProviderCandidate& candidate : set.candidates)
                if (candidate.dialect == kind)
                    return &candidate;
            const ImageProviderRow& row = image_provider_row(kind);
            return std::unexpected(state::fill_placeholders(
                russian ? "нет API-ключа для провайдера картинок `{}` (задайте {} или добавьте API-ключ в /accounts)"
                        : "no API key configured for image provider `{}` (set {} or add an API-key account in /accounts)",
                {row.name, row.key_variable}));
        }
        if (!set.candidates.empty()) {
            std::string names;
            for (const ImageProviderCandidate& candidate : set.candidates)
                names += (names.empty() ? "" : ", ") + candidate.name;
            return std::unexpected(state::fill_placeholders(
                russian ? "провайдер картинок `{}` не настроен (доступны: {})" : "image provider `{}` is not configured (available: {})",
                {*wanted, names}));
        }
        return std::unexpected(image_no_provider_message(set.skipped));
    }
    for (const ImageProviderCandidate& candidate : set.candidates)
        if (!candidate.explicit_only)
            return &candidate;
    // Every candidate is explicit only at this point, so the first in priority order is used
    // rather than refusing the run.
    if (!set.candidates.empty())
        return &set.candidates.front();
    return std::unexpected(image_no_provider_message(set.skipped));
}

// The run's own option wins. The candidate's model comes next and already has `image_model` worked
// in when the set was collected, so the last two steps matter only for a candidate whose model is
// blank.
std::string model_choose(const ImageProviderSet& set, const ImageProviderCandidate& candidate,
                         const std::optional<std::string>& model)
{
    if (std::optional<std::string> given = trimmed(model))
        return *given;
    if (std::optional<std::string> own = trimmed(candidate.model))
        return *own;
    if (std::optional<std::string> override_model = trimmed(set.model_override))
        return *override_model;
    return std::string(image_provider_row(candidate.dialect).default_model);
}

// The file's extension when its name has one: a "." after its first character.
bool has_extension(const fs::path& path)
{
    const std::string name = path.filename().string();
    return name.find('.', 1) != std::string::npos;
}

// A single image keeps the base name, with the sniffed extension added only if there is none.
// Several images get their number before the extension: `cat.png` with three images gives
// `cat-1.png`, `cat-2.png` and `cat-3.png`. An extension the person gave is kept even when the
// bytes are of another format.
fs::path image_path(const fs::path& base, size_t number, size_t count, std::string_view ext)
{
    if (count == 1) {
        if (has_extension(base))
            return base;
        fs::path path = base;
        return path.replace_extension(std::string(ext));
    }
    // Only the last extension is split off, so `a.tar.gz` becomes `a.tar-1.gz`. A stem that is
    // empty or not valid UTF-8 is replaced, because the number is joined to it as text.
    std::string stem = base.stem().string();
    if (stem.empty() || !text::utf8_is_valid(stem))
        stem = "image";
    std::string extension = std::string(ext);
    if (has_extension(base)) {
        // The substring drops the leading dot. A name that ends in a bare dot leaves nothing, and
        // the sniffed extension stays.
        const std::string own = base.extension().string().substr(1);
        if (!own.empty() && text::utf8_is_valid(own))
            extension = own;
    }
    const std::string name = stem + "-" + std::to_string(number) + "." + extension;
    return base.has_parent_path() ? base.parent_path() / name : fs::path(name);
}

// Writes a file under a name nobody else has taken: the path itself when it is free, else its
// stem with "-2", "-3", ... before the extension. Each name is created exclusively, so two runs
// in the same second (parallel tool calls of one batch) never write over each other's image.
// Gives the name written; a failed write leaves no file behind.
std::expected<fs::path, std::string> write_new_image(const fs::path& path, std::string_view bytes)
{
    constexpr int MOST_NAMES = 10000;
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    // The first try is the plain name, so the suffixes start at 2: when `image-X.png` is taken,
    // `image-X-2.png` is next. The bound ends the search with an error instead of looping without
    // limit.
    for (int number = 1; number <= MOST_NAMES; ++number) {
        const fs::path name = number == 1 ? path : path.parent_path() / (stem + "-" + std::to_string(number) + extension);
        Result<platform::Fd> file = platform::create_new_file(name, 0600);
        // Only a taken name moves on to the next number. Another failure, such as a directory that
        // cannot be written to, would come back for each number, so it ends the search at once.
        if (!file && file.error().kind() == ErrorKind::AlreadyExists)
            continue;
        const auto failed = [&](const Error& error) {
            return std::unexpected("cannot write `" + text::utf8_lossy(name.string()) + "`: " + error.message());
        };
        if (!file)
            return failed(file.error());
        // Write, sync and close run in turn, each only if the one before succeeded, so `done`
        // keeps the first error. The close is checked too, since some file systems report a failed
        // write only then.
        Result<void> done = platform::write_all(file->get(), bytes);
        if (done)
            done = platform::sync_file(*file);
        if (done)
            done = file->close();
        if (!done) {
            std::error_code ignored;
            // The outcome of the removal is ignored, so that the error reported is the one that
            // stopped the write.
            fs::remove(name, ignored);
            return failed(done.error());
        }
        return name;
    }
    return std::unexpected("cannot write `" + text::utf8_lossy(path.string()) + "`: every numbered name is taken");
}

// Carries over only what describes the picture; the provider, model, inputs and mask go to the
// generating call as separate arguments.
ImageRequest request_of(const ImageOptions& options)
{
    ImageRequest request;
    request.prompt = options.prompt;
    request.size = options.size;
    request.aspect = options.aspect;
    request.quality = options.quality;
    request.output_format = options.format;
    request.background = options.background;
    request.count = options.count;
    return request;
}

} // namespace

std::expected<ImageRunResult, std::string> image_command_run(const ImageContext& context, const ImageOptions& options,
                                                             const fs::path& working_dir, const ImageCancel& cancel)
{
    // Trimming serves the test only; the prompt is sent as it was given.
    if (text::trim_unicode_white_space(options.prompt).empty())
        return std::unexpected(std::string(state::lang_translates_now() ? "для генерации картинки нужен непустой prompt"
                                                                        : "image generation requires a non-empty prompt"));
    std::expected<const ImageProviderCandidate*, std::string> chosen = candidate_choose(context.set, options.provider);
    if (!chosen)
        return std::unexpected(std::move(chosen.error()));
    const ImageProviderCandidate& candidate = **chosen;
    const std::string model = model_choose(context.set, candidate, options.model);

    std::vector<ImageInput> inputs;
    for (const std::string& path : options.inputs) {
        std::expected<ImageInput, std::string> input = image_input_read(working_dir, path);
        if (!input)
            return std::unexpected(std::move(input.error()));
        inputs.push_back(std::move(*input));
    }
    std::optional<ImageInput> mask;
    if (const std::optional<std::string> mask_path = trimmed(options.mask)) {
        std::expected<ImageInput, std::string> read = image_input_read(working_dir, *mask_path);
        // The prefix tells a bad mask apart from a bad input, since both are read by the same
        // function.
        if (!read)
            return std::unexpected("mask: " + read.error());
        mask = std::move(*read);
    }

    std::expected<ImageGenResult, std::string> made =
        image_generate(candidate, model, request_of(options), inputs, mask, cancel);
    if (!made)
        return std::unexpected(std::move(made.error()));
    // A call can succeed and still bring no image; without this check the run would report success
    // with an empty file list.
    if (made->images.empty())
        return std::unexpected(state::fill_placeholders(
            state::lang_translates_now() ? "{} не вернул ни одной картинки" : "{} returned no images", {candidate.name}));

    // Read once before the loop, so all images of one run share the same stamp.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ImageRunResult result;
    result.cost_picoticks = made->cost;
    result.provider = candidate.name;
    result.model = model;
    result.note = std::move(made->note);
    result.dialect = candidate.dialect;
    const std::optional<std::string> out = trimmed(options.out);
    for (size_t i = 0; i < made->images.size(); ++i) {
        const std::string& bytes = made->images[i];
        // The format comes from the bytes, not from the format option, and it supplies the
        // extension, the size and the media type in the report. Images are checked one at a time,
        // so files written before a failure stay on disk.
        const std::optional<ImageInfo> info = image_sniff(bytes);
        if (!info)
            return std::unexpected("provider returned bytes that are not a recognized PNG/JPEG/GIF/WebP/SVG image");
        fs::path base;
        if (out) {
            const fs::path given(*out);
            base = given.is_absolute() ? given : working_dir / given;
        } else {
            // The clamp turns a clock set before 1970 into the stamp of the epoch instead of
            // passing on a negative time.
            base = working_dir / ("image-" + text::utc_stamp_compact(std::max<int64_t>(now, 0)) + "." + std::string(info->extension));
        }
        // Numbering goes by the images received, not by the count asked for: a request for three
        // that brings one gives a name without a number.
        const fs::path path = image_path(base, i + 1, made->images.size(), info->extension);
        if (path.has_parent_path() && !path.parent_path().empty()) {
            std::error_code error;
            // An existing directory is not an error here, so this can run for each image.
            fs::create_directories(path.parent_path(), error);
            if (error)
                return std::unexpected("cannot create directory `" + text::utf8_lossy(path.parent_path().string())
                                       + "`: " + error.message());
        }
        // A name the person gave is written over; a stamped name is only ever created new.
        fs::path written = path;
        if (out) {
            if (Result<void> replaced = state::write_file_atomic(path, bytes); !replaced)
                return std::unexpected("cannot write `" + text::utf8_lossy(path.string()) + "`: " + replaced.error().message());
        } else {
            std::expected<fs::path, std::string> created = write_new_image(path, bytes);
            if (!created)
                return std::unexpected(std::move(created.error()));
            // The name may have gained a suffix, and the report must give the file that was really
            // created.
            written = std::move(*created);
        }
        result.files.push_back(ImageFile{written, info->width, info->height, std::string(info->extension),
                                         std::string(info->mime_type), bytes.size()});
    }
    return result;
}

} // namespace quarnel::accounts
