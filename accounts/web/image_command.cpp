// accounts/web/image_command.cpp: the image command's options, help text and reports.
#include "accounts/web/image_command.h"

#include "json/members.h"
#include "json/writer.h"
#include "state/lang/lang.h"
#include "state/settings/settings.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace quarnel::accounts {

namespace {

namespace fs = std::filesystem;

// Turns the words of the image command into ImageOptions and renders the help and the outcome of a
// run. image_slash_run ties the steps together: it parses the words, answers help, loads the
// providers, answers a list request, insists on a prompt, and then runs the command and reports it
// as text. Parsing and running hand back plain error strings, which it wraps as invalid-input
// errors. image_result_json renders the same result type as JSON. The option table and the help
// lines are separate tables, so an option added to one has to be added to the other by hand.
enum class Takes : uint8_t { Nothing, Value };

struct OptionRow {
    std::string_view long_name;
    std::string_view short_name; // empty when none
    Takes takes;
};

// Names the string fields of a row for pack_rows; `takes` is no text and is left out.
constexpr auto each_option_text = [](OptionRow& row, auto&& text) {
    text(row.long_name);
    text(row.short_name);
};
constexpr auto IMAGE_OPTIONS_PACKED = text::pack_rows([] { return std::array<OptionRow, 14>{{
    {"--list", "", Takes::Nothing},
    {"--out", "-o", Takes::Value},
    {"--in", "-i", Takes::Value},
    {"--mask", "", Takes::Value},
    {"--provider", "-p", Takes::Value},
    {"--model", "-m", Takes::Value},
    {"--size", "", Takes::Value},
    {"--aspect", "", Takes::Value},
    {"--quality", "", Takes::Value},
    {"--format", "", Takes::Value},
    {"--bg", "", Takes::Value},
    {"--count", "-n", Takes::Value},
    {"--json", "", Takes::Nothing},
    {"--help", "-h", Takes::Nothing},
}}; }, each_option_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<IMAGE_OPTIONS_PACKED, decltype(each_option_text)>> IMAGE_OPTIONS{};

struct HelpLine {
    std::string_view column_en, column_ru;
    std::array<std::string_view, 3> text_en, text_ru; // continued lines after the first
};

// As written; read only while compiling, into HELP_LINE_TEXTS below.
constexpr std::array<HelpLine, 14> HELP_LINES = {{
    {"--list", "--list", {"List configured image providers and default models"}, {"Показать доступные провайдеры и модели по умолчанию"}},
    {"--out, -o <PATH>", "--out, -o <ПУТЬ>", {"Output file path (default: ./image-YYYYMMDD-HHMMSS.<ext>)"},
     {"Куда сохранить файл (по умолчанию ./image-YYYYMMDD-HHMMSS.<ext>)"}},
    {"--in, -i <PATH>", "--in, -i <ПУТЬ>", {"Input image for editing (repeatable, up to 4)"}, {"Входная картинка для правки (до 4 штук)"}},
    {"--mask <PATH>", "--mask <ПУТЬ>", {"Optional mask image (PNG with alpha, OpenAI/custom edits)"},
     {"Маска для редактирования (PNG с прозрачностью, OpenAI/custom)"}},
    {"--provider, -p <NAME>", "--provider, -p <ИМЯ>",
     {"Provider or account: google, agent-platform, openrouter,", "openai, xai, alibaba, zai, orcarouter, together, recraft,",
      "bfl, fal, replicate, google/google2, custom/<name>, ..."},
     {"Провайдер или аккаунт: google, agent-platform, openrouter,", "openai, xai, alibaba, zai, orcarouter, together, recraft,",
      "bfl, fal, replicate, google/google2, custom/<имя>, ..."}},
    {"--model, -m <ID>", "--model, -m <ID>", {"Model ID override (any model supported by the provider)"},
     {"Явный ID модели (любая модель выбранного провайдера)"}},
    {"--size <WxH|1K|2K|4K>", "--size <ШxВ|1K|2K|4K>", {"Output dimensions or resolution preset"}, {"Размер или пресет разрешения"}},
    {"--aspect <W:H>", "--aspect <Ш:В>", {"Aspect ratio (e.g. 16:9, 1:1, 9:16)"}, {"Соотношение сторон (например 16:9, 1:1, 9:16)"}},
    {"--quality <LEVEL>", "--quality <УРОВЕНЬ>", {"Quality level (low, medium, high, hd, standard, auto)"},
     {"Качество (low, medium, high, hd, standard, auto)"}},
    {"--format <FMT>", "--format <ФМТ>", {"Output format (png, jpeg, webp, gif, svg)"}, {"Формат вывода (png, jpeg, webp, gif, svg)"}},
    {"--bg <MODE>", "--bg <РЕЖИМ>", {"Background (opaque, transparent, auto)"}, {"Фон (opaque, transparent, auto)"}},
    {"--count, -n <1..4>", "--count, -n <1..4>", {"Number of images to generate (default: 1)"}, {"Количество картинок (по умолчанию 1)"}},
    {"--json", "--json", {"Print machine-readable JSON result"}, {"Вывести результат в JSON"}},
    {"-h, --help", "-h, --help", {"Show this help"}, {"Показать эту справку"}},
}};

// Per line, its eight texts in a row of HELP_LINE_SLOTS (English column, Russian column, three
// English texts, three Russian), by place in one block, which the loader need not write at start.
constexpr size_t HELP_LINE_SLOTS = 8;
constexpr auto HELP_LINE_TEXTS = text::pack_texts([] {
    std::array<std::string_view, HELP_LINES.size() * HELP_LINE_SLOTS> texts{};
    for (size_t i = 0; i < HELP_LINES.size(); ++i) {
        // The provider line has index 4, so its texts begin at 32: columns at 32 and 33, English
        // at 34 to 36, Russian at 37 to 39. image_help_text counts with the same offsets, so both
        // have to change together.
        const size_t at = i * HELP_LINE_SLOTS;
        texts[at] = HELP_LINES[i].column_en;
        texts[at + 1] = HELP_LINES[i].column_ru;
        for (size_t k = 0; k < 3; ++k) {
            texts[at + 2 + k] = HELP_LINES[i].text_en[k];
            texts[at + 5 + k] = HELP_LINES[i].text_ru[k];
        }
    }
    return texts;
});

const OptionRow* option_find(std::string_view word)
{
    // Most rows have no short form, and the test for an empty short_name keeps an empty word from
    // matching them. Whole words are compared, so "--out=a.png" is not found.
    for (const OptionRow& row : IMAGE_OPTIONS)
        if (word == row.long_name || (!row.short_name.empty() && word == row.short_name))
            return &row;
    return nullptr;
}

std::optional<uint8_t> count_parse(std::string_view value)
{
    // std::from_chars takes no leading "+", so one is removed here. "+3" gives 3, while "++3" and
    // "-1" fail the digit test below.
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    for (char c : value)
        if (c < '0' || c > '9')
            return std::nullopt;
    unsigned number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // A number too large for `unsigned` comes back as an error from std::from_chars rather than
    // wrapping round, so a long run of digits gives nullopt, just as 0 and 5 do in the range test
    // after it.
    if (error != std::errc() || end != value.data() + value.size() || number > 255)
        return std::nullopt;
    if (number < 1 || number > 4)
        return std::nullopt;
    return uint8_t(number);
}

std::string fixed(double value, int decimals)
{
    // The buffer has ample room for the values passed here: even the largest 64-bit byte count,
    // shown in MiB, has 14 digits before the point.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string size_text(uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 1048576)
        return fixed(double(bytes) / 1024.0, 1) + " KiB";
    return fixed(double(bytes) / 1048576.0, 2) + " MiB";
}

// The path relative to the working directory when it lies inside it, whole components only.
std::string path_shown(const fs::path& path, const fs::path& working_dir)
{
    // Paths are compared part by part and not as text, so with the working directory "/w/proj" the
    // file "/w/proj/out/a.png" becomes "out/a.png", but "/w/project/a.png" stays whole. Nothing is
    // resolved: a ".." is compared as it is written.
    std::vector<fs::path> base, parts;
    // A trailing slash yields an empty last part, which would otherwise keep the directory from
    // matching.
    for (const fs::path& part : working_dir)
        if (!part.empty())
            base.push_back(part);
    for (const fs::path& part : path)
        if (!part.empty())
            parts.push_back(part);
    // The size test has to come first, as std::equal reads as many parts of the path as the
    // directory has. It also shows a path equal to the directory in full instead of as an empty
    // text.
    if (parts.size() <= base.size() || !std::equal(base.begin(), base.end(), parts.begin()))
        return text::utf8_lossy(path.string());
    fs::path rest;
    for (size_t i = base.size(); i < parts.size(); ++i)
        rest /= parts[i];
    return text::utf8_lossy(rest.string());
}

} // namespace

std::expected<ImageOptions, std::string> image_options_parse(const std::vector<std::string>& words)
{
    ImageOptions options;
    // These are views into `words`, which outlives them; the words are copied only when the prompt
    // is joined below.
    std::vector<std::string_view> prompt_words;
    // One pass from left to right in which options and prompt words may mix: `a red --size 1K fox`
    // gives the prompt "a red fox" and the size "1K". The first error ends the pass.
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Help ends the parsing at once, so mistakes after it are not reported; an unknown flag
        // before it still is.
        if (word == "--help" || word == "-h") {
            options.help = true;
            break;
        }
        if (word == "--") {
            // The words after "--" go to the prompt even when they begin with a dash, which is the
            // way to write a prompt that does.
            for (++i; i < words.size(); ++i)
                prompt_words.push_back(words[i]);
            break;
        }
        if (!word.starts_with('-')) {
            prompt_words.push_back(word);
            continue;
        }
        // A lone "-" also gets here and is reported as unknown.
        const OptionRow* row = option_find(word);
        if (!row)
            return std::unexpected("unknown flag `" + word + "` (see `quarnel image --help`)");
        if (row->long_name == "--list") {
            options.list = true;
            continue;
        }
        if (row->long_name == "--json") {
            options.json = true;
            continue;
        }
        // From here on an option is taken to need a value, so a new flag without one has to be
        // handled above, as --list and --json are.
        if (i + 1 >= words.size())
            return std::unexpected(word + " requires a value");
        // The next word is taken whatever it looks like: in `--out --json` the output path becomes
        // "--json". Advancing `i` keeps the value from being read again as an option or a prompt
        // word.
        const std::string& value = words[++i];
        const std::string_view name = row->long_name;
        if (name == "--in") {
            // Tested before the push, so the list never grows beyond the limit. The number in the
            // message is written out and has to follow IMAGE_MAX_INPUTS.
            if (options.inputs.size() >= IMAGE_MAX_INPUTS)
                return std::unexpected("at most 4 --in images are allowed");
            options.inputs.push_back(value);
        } else if (name == "--count") {
            std::optional<uint8_t> count = count_parse(value);
            if (!count)
                return std::unexpected("invalid --count `" + value + "` (expected 1..4)");
            options.count = *count;
        } else {
            // The last branch catches --bg and also any name not listed, so a new option with a
            // value needs its own branch or it would overwrite the background. When an option is
            // repeated, the last value wins.
            std::optional<std::string>* into = name == "--out"        ? &options.out
                                               : name == "--mask"     ? &options.mask
                                               : name == "--provider" ? &options.provider
                                               : name == "--model"    ? &options.model
                                               : name == "--size"     ? &options.size
                                               : name == "--aspect"   ? &options.aspect
                                               : name == "--quality"  ? &options.quality
                                               : name == "--format"   ? &options.format
                                                                      : &options.background;
            *into = value;
        }
    }
    std::string prompt;
    for (size_t i = 0; i < prompt_words.size(); ++i)
        prompt += (i ? " " : "") + std::string(prompt_words[i]);
    // A prompt of nothing but white space becomes empty here, and image_slash_run then treats it
    // as missing.
    options.prompt = std::string(text::trim_unicode_white_space(prompt));
    return options;
}

std::string image_help_text()
{
    // Asked once, so that the heading, the columns and the texts come out in the same language.
    const bool russian = state::lang_translates_now();
    std::string out = russian ? "quarnel image — генерация и редактирование картинок через API-ключи провайдеров\n\n"
                                "Использование:\n  quarnel image [ОПЦИИ] <ПРОМПТ>\n  quarnel image --list\n\nОпции:"
                              : "quarnel image — generate or edit images via configured provider API keys\n\n"
                                "Usage:\n  quarnel image [OPTIONS] <PROMPT>\n  quarnel image --list\n\nOptions:";
    for (size_t line = 0; line < HELP_LINES.size(); ++line) {
        const size_t at = line * HELP_LINE_SLOTS;
        const std::string_view column = HELP_LINE_TEXTS[at + (russian ? 1 : 0)];
        const size_t texts = at + (russian ? 5 : 2);
        out += "\n  " + std::string(column);
        // Counted in characters, because Cyrillic letters take two bytes each: "--out, -o <ПУТЬ>"
        // has 16 characters in 20 bytes and gets 11 blanks. The test in the next line keeps the
        // unsigned subtraction from wrapping when a column is wider than 27.
        const size_t width = text::utf8_char_count(column);
        out.append(width < 27 ? 27 - width : 0, ' ');
        out += HELP_LINE_TEXTS[texts];
        // Continued lines are indented by 29, the two leading blanks plus the column's 27, so they
        // line up with the first text. The loop stops at the first empty slot, so the texts of a
        // line have to be filled without gaps.
        for (size_t i = 1; i < 3 && !HELP_LINE_TEXTS[texts + i].empty(); ++i)
            out += "\n" + std::string(29, ' ') + std::string(HELP_LINE_TEXTS[texts + i]);
    }
    return out;
}

std::string image_result_text(const ImageRunResult& result, const fs::path& working_dir)
{
    std::string cost;
    if (result.cost_picoticks) {
        // One dollar is 1e12 of the stored units. Amounts below a cent get a fourth decimal so
        // that they keep a useful digit: 39000000000 is shown as $0.039 and 3900000000 as $0.0039.
        const double dollars = double(*result.cost_picoticks) / 1e12;
        cost = " \u00B7 $" + fixed(dollars, dollars >= 0.01 ? 3 : 4);
    }
    std::string out = "generated " + std::to_string(result.files.size()) + " image(s) via " + result.provider + " ("
                      + result.model + ")" + cost;
    for (const ImageFile& file : result.files) {
        std::string dims;
        // The size is shown only when both sides are known; image_result_json writes whichever
        // side it has.
        if (file.width && file.height)
            dims = " " + std::to_string(*file.width) + "x" + std::to_string(*file.height);
        out += "\n- " + path_shown(file.path, working_dir) + " (" + file.format + dims + ", " + size_text(file.bytes) + ")";
    }
    if (result.note) {
        // A note of only white space adds no line here, while the JSON report writes the note as
        // it came.
        const std::string_view note = text::trim_unicode_white_space(*result.note);
        if (!note.empty())
            out += "\nnote: " + std::string(note);
    }
    return out;
}

std::string image_result_json(const ImageRunResult& result)
{
    // Absent optional values leave their key out instead of writing null, so a reader has to test
    // for the key. Paths are written as stored, not shortened to the working directory as in the
    // text report.
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "provider", result.provider);
    json::jsonw_member_text(w, "dialect", image_provider_row(result.dialect).name);
    json::jsonw_member_text(w, "model", result.model);
    if (result.cost_picoticks) {
        // The cost stays the stored integer, without the rounding of the text report.
        json::jsonw_key(w, "cost_picoticks");
        json::jsonw_u64(w, *result.cost_picoticks);
    }
    if (result.note)
        json::jsonw_member_text(w, "note", *result.note);
    json::jsonw_key(w, "files");
    json::jsonw_begin_array(w);
    for (const ImageFile& file : result.files) {
        json::jsonw_begin_object(w);
        json::jsonw_member_text(w, "path", text::utf8_lossy(file.path.string()));
        json::jsonw_member_text(w, "format", file.format);
        json::jsonw_key(w, "bytes");
        json::jsonw_u64(w, file.bytes);
        if (file.width) {
            json::jsonw_key(w, "width");
            json::jsonw_u64(w, *file.width);
        }
        if (file.height) {
            json::jsonw_key(w, "height");
            json::jsonw_u64(w, *file.height);
        }
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    // The buffer is a member of a local object, so without std::move the return would copy it.
    return std::move(w.buffer);
}

Result<std::string> image_slash_run(const std::vector<std::string>& words, const state::Settings& settings,
                                    const state::EnvSource& env, const fs::path& working_dir)
{
    std::expected<ImageOptions, std::string> options = image_options_parse(words);
    if (!options)
        return std::unexpected(Error::invalid(std::move(options.error())));
    // Answered before the providers are loaded, so help does not depend on the settings or the
    // environment.
    if (options->help)
        return image_help_text();
    // The providers are loaded anew on each call, so a changed setting or key takes effect with
    // the next command.
    ImageContext context{image_providers_load(env, settings.image, settings.image_model)};
    // Comes before the prompt test because a list request needs no prompt; if one is given as
    // well, only the list is returned.
    if (options->list)
        return image_providers_list_text(context.set);
    if (options->prompt.empty())
        return std::unexpected(Error::invalid(
            state::lang_translates_now()
                ? "использование: /image [--list] [--out путь] [--in путь] [--provider имя] [--model id] <промпт>"
                : "usage: /image [--list] [--out path] [--in path] [--provider name] [--model id] <prompt>"));
    std::expected<ImageRunResult, std::string> run = image_command_run(context, *options, working_dir, nullptr);
    if (!run)
        return std::unexpected(Error::invalid(std::move(run.error())));
    // The files are shown relative to the same directory that was passed to the run.
    return image_result_text(*run, working_dir);
}

} // namespace quarnel::accounts
