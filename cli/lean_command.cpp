#include "cli/lean_command.h"

#include "cli/lean_report.h"
#include "cli/option_values.h"
#include "lean/audit_report.h"
#include "lean/check_file.h"
#include "lean/report_json.h"
#include "state/fs/dirs.h"
#include "state/fs/session_dir.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

#include <charconv>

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

void lean_put(std::FILE* out, std::string_view text)
{
    (void)std::fwrite(text.data(), 1, text.size(), out); // a failed write is ignored
}

uint8_t usage(std::FILE* out, const std::string& text)
{
    lean_put(out, text);
    lean_put(out, "\n");
    return 2;
}

// A refusal quotes the word or path it refused: its controls are shown, not obeyed.
uint8_t refuse(std::FILE* out, std::string_view message)
{
    lean_put(out, text::display_safe_text(message));
    lean_put(out, "\n");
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
            return refuse(out, cli_message("quarnel lean check: unknown option `{}`", {w}));
        else if (!file)
            file = w;
        else
            return refuse(out, cli_message("quarnel lean check: unexpected argument `{}`", {w}));
    }
    if (!file)
        return refuse(out, cli_message("quarnel lean check: missing <FILE.lean>"));
    std::filesystem::path path(*file);
    if (!path.is_absolute())
        path = base_directory() / path;
    const lean::LeanVerdict verdict = lean::lean_check_file(path, lean::VerifyOptions{});
    if (json) {
        lean_put(out, lean::lean_verdict_json(*file, verdict));
        lean_put(out, "\n");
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

// An unsigned decimal with one leading "+" allowed; nothing else, no blanks.
std::optional<uint64_t> last_value(std::string_view word)
{
    if (word.starts_with('+'))
        word.remove_prefix(1);
    if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

uint8_t lean_audit(const std::vector<std::string>& words, std::FILE* out)
{
    bool json = false, all_projects = false;
    std::optional<lean::AuditSelection> selection;
    std::optional<std::filesystem::path> dir;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-h" || w == "--help")
            return usage(out, lean_help_text());
        if (w == "--json") {
            json = true;
        } else if (w == "--all-projects") {
            all_projects = true;
        } else if (w == "--all") {
            selection = lean::AuditAll{};
        } else if (w == "--last") {
            if (i + 1 >= words.size())
                return refuse(out, cli_message("--last requires a number"));
            const std::optional<uint64_t> n = last_value(words[++i]);
            if (!n)
                return refuse(out, lean_last_value_error(words[i]));
            selection = lean::AuditLastN{*n};
        } else if (w == "--dir") {
            if (i + 1 >= words.size())
                return refuse(out, cli_message("--dir requires a path"));
            std::filesystem::path d(words[++i]);
            dir = d.is_absolute() ? d : base_directory() / d;
        } else if (w.starts_with("-")) {
            return refuse(out, cli_message("quarnel lean audit: unknown option `{}`", {w}));
        } else {
            std::filesystem::path p(w);
            if (!p.is_absolute())
                p = base_directory() / p;
            std::error_code ec;
            if (std::filesystem::is_regular_file(p, ec))
                selection = lean::AuditJournalPath{p};
            else
                selection = lean::AuditSessionId{w};
        }
    }
    std::optional<std::filesystem::path> data;
    if (!dir || all_projects) {
        auto found = state::data_dir();
        if (!found)
            return refuse(out, cli_message("quarnel lean audit: cannot determine session directory"));
        data = std::move(*found);
    }
    std::expected<std::vector<lean::SessionAudit>, std::string> audited;
    if (all_projects) {
        // Every project's journals, newest first; "--last N" keeps the newest N of them all.
        const auto* last = selection ? std::get_if<lean::AuditLastN>(&*selection) : nullptr;
        audited = lean::lean_audit_all_projects(dir ? *dir : *data / "sessions", last != nullptr, last ? last->count : 0,
                                                std::nullopt);
    } else {
        const std::filesystem::path sessions = dir ? *dir : state::session_dir_for_project(*data, base_directory());
        audited = lean::lean_audit_run(sessions, selection.value_or(lean::AuditLastN{10}), std::nullopt);
    }
    if (!audited)
        return refuse(out, "quarnel lean audit: " + audited.error());
    if (json) {
        lean_put(out, lean::lean_audit_report_json(*audited));
        lean_put(out, "\n");
    } else {
        // The report quotes the journals' Lean, the model's words: shown, never obeyed.
        std::string shown;
        text::push_sanitized_lines(lean::lean_audit_report_render(*audited), shown);
        lean_put(out, shown);
    }
    return lean::lean_audit_passed(*audited) ? 0 : 1;
}

} // namespace

std::string lean_help_text()
{
    return std::string(state::ui_language() == state::UiLanguage::Russian ? HELP_RU : HELP_EN);
}

uint8_t lean_subcommand(const std::vector<std::string>& words, std::FILE* out)
{
    if (words.empty() || words[0] == "-h" || words[0] == "help" || words[0] == "--help") {
        lean_put(out, lean_help_text());
        return 0;
    }
    if (words[0] == "check")
        return lean_check(words, out);
    if (words[0] == "audit")
        return lean_audit(words, out);
    return refuse(out, cli_message("quarnel lean: unknown subcommand `{}` (use `check` or `audit`)", {words[0]}));
}

} // namespace quarnel::cli
