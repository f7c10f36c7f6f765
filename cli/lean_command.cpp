#include "cli/lean_command.h"

#include "cli/lean_report.h"
#include "cli/option_values.h"
#include "lean/check_file.h"
#include "lean/report_json.h"
#include "state/lang/lang.h"

#include <filesystem>
#include <string_view>

namespace quarnel::cli {

namespace {

constexpr std::string_view HELP_EN =
    "quarnel lean \u2014 quarnel's built-in Lean 4 proof checker and session auditor\n"
    "\n"
    "Usage:\n"
    "  quarnel lean check <FILE.lean> [--json]\n"
    "  quarnel lean audit [--last N | --all | --all-projects | <SESSION_ID|FILE.jsonl>] [--json]\n"
    "\n"
    "Exit codes:\n"
    "  0  all checked theorems verified (no sorry, no custom axioms, no failures)\n"
    "  1  at least one theorem failed, used sorry/admit, or used a custom axiom\n"
    "  2  usage or I/O error\n";

constexpr std::string_view HELP_RU =
    "quarnel lean \u2014 встроенная проверка доказательств Lean 4 и аудит сессий.\n"
    "\n"
    "Использование:\n"
    "  quarnel lean check <ФАЙЛ.lean> [--json]\n"
    "  quarnel lean audit [--last N | --all | --all-projects | <ID_СЕССИИ|ФАЙЛ.jsonl>] [--json]\n"
    "\n"
    "Коды выхода:\n"
    "  0  все теоремы проверены (без sorry, своих аксиом, ошибок)\n"
    "  1  хотя бы одна теорема не прошла, использует sorry/admit или свою аксиому\n"
    "  2  ошибка вызова или ввода-вывода\n";

void put(std::FILE* out, std::string_view text)
{
    (void)std::fwrite(text.data(), 1, text.size(), out); // a failed write is ignored
}

uint8_t usage(std::FILE* out, const std::string& text)
{
    put(out, text);
    put(out, "\n");
    return 2;
}

std::filesystem::path base_directory()
{
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}

uint8_t lean_check(const std::vector<std::string>& words, std::FILE* out)
{
    bool json = false;
    std::optional<std::string> file;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--json")
            json = true;
        else if (w == "-h" || w == "--help")
            return usage(out, lean_help_text());
        else if (w.starts_with("-"))
            return usage(out, cli_message("quarnel lean check: unknown option `{}`", {w}));
        else if (!file)
            file = w;
        else
            return usage(out, cli_message("quarnel lean check: unexpected argument `{}`", {w}));
    }
    if (!file)
        return usage(out, cli_message("quarnel lean check: missing <FILE.lean>"));
    std::filesystem::path path(*file);
    if (!path.is_absolute())
        path = base_directory() / path;
    const lean::LeanVerdict verdict = lean::lean_check_file(path, lean::VerifyOptions{});
    if (json) {
        put(out, lean::lean_verdict_json(*file, verdict));
        put(out, "\n");
    } else {
        (void)lean_check_report_write(out, *file, verdict);
    }
    if (verdict.error)
        return 1;
    for (const lean::DeclResult& r : verdict.results) {
        if (r.status != lean::DeclStatus::Ok)
            return 1;
    }
    return 0;
}

} // namespace

std::string lean_help_text()
{
    return std::string(state::ui_language() == state::UiLanguage::Russian ? HELP_RU : HELP_EN);
}

uint8_t lean_subcommand(const std::vector<std::string>& words, std::FILE* out)
{
    if (words.empty() || words[0] == "-h" || words[0] == "help" || words[0] == "--help") {
        put(out, lean_help_text());
        return 0;
    }
    if (words[0] == "check")
        return lean_check(words, out);
    if (words[0] == "audit")
        return usage(out, "quarnel lean audit: not available yet");
    return usage(out, cli_message("quarnel lean: unknown subcommand `{}` (use `check` or `audit`)", {words[0]}));
}

} // namespace quarnel::cli
