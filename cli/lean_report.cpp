#include "cli/lean_report.h"

#include "cli/option_values.h"
#include "text/terminal_safe.h"

#include <cerrno>
#include <string>

namespace quarnel::cli {

namespace {

// The report quotes the file (a character it could not read, names, messages): what reaches the
// terminal is made visible, never obeyed.
Result<void> write_text(std::FILE* out, std::string_view raw)
{
    std::string text;
    text::push_sanitized_lines(raw, text);
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
        return std::unexpected(Error::from_errno("write", errno));
    return {};
}

std::string_view outcome_label(lean::DeclStatus status)
{
    return lean::decl_status_word(uint8_t(status) > 2 ? lean::DeclStatus::Fail : status);
}

std::string declaration_line(const lean::DeclResult& result)
{
    std::string line = "  [";
    line.append(outcome_label(result.status)).append("] ").append(result.kind).append(" ").append(result.name);
    if (!result.standard_axioms.empty()) {
        line.append(" (axioms: ");
        for (size_t i = 0; i < result.standard_axioms.size(); ++i)
            line.append(i ? ", " : "").append(result.standard_axioms[i]);
        line.append(")");
    }
    if (result.message)
        line.append(" \u2014 ").append(*result.message);
    line.push_back('\n');
    return line;
}

} // namespace

Result<void> lean_check_report_write(std::FILE* out, std::string_view source, const lean::LeanVerdict& verdict)
{
    const lean::LeanCounts counts = lean::lean_verdict_counts(verdict);
    const bool passed = !verdict.error && counts.sorry == 0 && counts.axiom == 0 && counts.fail == 0;
    const std::string ok = std::to_string(counts.ok), sorry = std::to_string(counts.sorry),
                      axiom = std::to_string(counts.axiom), fail = std::to_string(counts.fail),
                      elapsed = std::to_string(verdict.elapsed_us);
    std::string summary = cli_message("lean4 check {}: {} (ok={}, sorry={}, axiom={}, fail={}, {}us)",
                                      {source, passed ? "OK" : "FAILED", ok, sorry, axiom, fail, elapsed});
    summary.push_back('\n');
    QUARNEL_TRY(write_text(out, summary));

    for (const lean::DeclResult& result : verdict.results)
        (void)write_text(out, declaration_line(result)); // the rest of the report still matters

    if (verdict.error) {
        std::string line = "  [fail] parse: ";
        line.append(*verdict.error).push_back('\n');
        QUARNEL_TRY(write_text(out, line));
    }
    return {};
}

std::string lean_last_value_error(std::string_view value)
{
    return cli_message("invalid --last value: `{}`", {value});
}

} // namespace quarnel::cli
