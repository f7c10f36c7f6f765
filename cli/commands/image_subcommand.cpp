// cli/commands/image_subcommand.cpp: `quarnel image` over the image run.
#include "cli/commands/image_subcommand.h"

#include "accounts/web/image_command.h"
#include "session/current_dir.h"
#include "state/settings/load.h"
#include "text/terminal_safe.h"

namespace quarnel::cli {

namespace {

// The report and the errors carry the provider's own words (a revised prompt, a job's error):
// they reach the terminal in the safe form, line feeds kept.
void print_line(FILE* out, const std::string& text)
{
    std::string safe;
    text::push_sanitized_lines(text, safe);
    std::fwrite(safe.data(), 1, safe.size(), out);
    std::fputc('\n', out);
}

// The JSON report escapes what it holds and is read by programs: written as it is.
void print_json_line(FILE* out, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
}

} // namespace

uint8_t image_subcommand(const std::vector<std::string>& words, const state::EnvSource& env, FILE* out)
{
    std::expected<accounts::ImageOptions, std::string> options = accounts::image_options_parse(words);
    if (!options) {
        print_line(out, "error: " + options.error());
        return 2;
    }
    if (options->help) {
        print_line(out, accounts::image_help_text());
        return 0;
    }
    const state::Settings settings = state::settings_load_from_env(env);
    accounts::ImageContext context{accounts::image_providers_load(env, settings.image, settings.image_model)};
    if (options->list) {
        print_line(out, accounts::image_providers_list_text(context.set));
        return 0;
    }
    if (options->prompt.empty()) {
        print_line(out, accounts::image_help_text());
        return 2;
    }
    const std::filesystem::path working_dir = session::current_dir_or_dot();
    std::expected<accounts::ImageRunResult, std::string> run =
        accounts::image_command_run(context, *options, working_dir, nullptr);
    if (!run) {
        print_line(out, "error: " + run.error());
        return 1;
    }
    if (options->json)
        print_json_line(out, accounts::image_result_json(*run));
    else
        print_line(out, accounts::image_result_text(*run, working_dir));
    return 0;
}

} // namespace quarnel::cli
