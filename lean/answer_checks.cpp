/*
 * Checks the Lean 4 blocks of an answer and turns the results into a record, a shown summary and a
 * note asking for another try. A block passes from extraction through block_check into a report,
 * and summarize folds the reports into one text whose first line is the overall result and whose
 * later lines are the verdicts. fix_note cuts that text apart again, so the layout is shared
 * between the two. A separate scan tells whether a conversation has touched Lean at all.
 */
#include "lean/answer_checks.h"

#include "agent/run/end_checks.h"
#include "lean/blocks.h"
#include "lean/verify.h"
#include "state/lang/lang.h"
#include "text/ascii_find.h"
#include "text/packed_texts.h"

#include <algorithm>

namespace quarnel::lean {

namespace {

constexpr std::string_view RETRY_NOTE_HEAD =
    "The embedded Lean 4 kernel rejected the proof(s) in your last answer (sorry/custom axioms/ill-typed terms are "
    "disallowed):";
constexpr std::string_view RETRY_NOTE_TAIL =
    "Fix the Lean 4 proof(s) and verify with `lean_check` or present a corrected ```lean block.";

// Gives " [a, b]" for the axioms a and b, leading space included, so the caller can append it
// directly; an empty list adds nothing, not even brackets.
std::string axiom_suffix(const std::vector<std::string>& axioms)
{
    if (axioms.empty())
        return {};
    std::string out = " [";
    for (size_t i = 0; i < axioms.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += axioms[i];
    }
    return out + "]";
}

// The test subtracts from the maximum, so it cannot wrap itself: with a = 4294967290 and b = 10
// the limit is 4294967285, a is above it, and the result stays at 4294967295.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// The blocks' verdicts joined by line feeds, the record's summary.
std::string verdicts_joined(const std::vector<agent::LeanBlockReport>& reports)
{
    std::string joined;
    for (const agent::LeanBlockReport& report : reports) {
        if (report.verdict.empty())
            continue;
        // The feed goes in only before a later verdict, so reports with the verdicts "", "A", "B"
        // give "A\nB" with no blank line at either end.
        if (!joined.empty())
            joined += '\n';
        joined += report.verdict;
    }
    return joined;
}

// Holds no fields: what one step learns reaches the next only through the reports and the summary
// passed in.
class AnswerChecker final : public agent::ProofChecker {
public:
    std::vector<agent::LeanBlock> blocks_extract(std::string_view text) override { return lean_blocks_extract(text); }

    Result<agent::LeanBlockReport> block_check(std::string label, const agent::LeanBlock& block,
                                               const std::filesystem::path& base) override
    {
        VerifyOptions options;
        // With an empty base, source_dir keeps the default that VerifyOptions gives it.
        if (!base.empty())
            options.source_dir = base;
        const LeanVerdict verdict = lean_verify_text(block.code, options);
        const LeanCounts counts = lean_verdict_counts(verdict);
        agent::LeanBlockReport report;
        report.label = std::move(label);
        report.ok = counts.ok;
        report.sorry = counts.sorry;
        report.custom_axiom = counts.axiom;
        report.failed = counts.fail;
        report.axioms = lean_collect_axioms_sorted(verdict.results);
        report.verdict = lean_verdict_render(verdict);
        return report;
    }

    std::optional<agent::LeanSummary> summarize(std::string source,
                                                const std::vector<agent::LeanBlockReport>& reports) override
    {
        if (reports.empty())
            return std::nullopt;
        const LeanEvidence record = agent::lean_answer_record(std::move(source), reports, verdicts_joined(reports));
        agent::LeanSummary summary;
        // The three kinds of failure become one number: sorry 1, custom axiom 0 and fail 2 give 3.
        // The sum stops at the maximum, so a huge count can't wrap round to a small one or to
        // zero.
        summary.failed = saturating_add(saturating_add(record.sorry, record.custom_axiom), record.fail);
        summary.text = lean_verdict_summary_line(record);
        if (!record.summary.empty())
            summary.text += "\n" + record.summary;
        return summary;
    }

    std::string fix_note(const agent::LeanSummary& summary) override
    {
        // The summary's lines after its first are the blocks' verdicts, the record's own summary.
        const size_t feed = summary.text.find('\n');
        // The separate counts are not in the summary, so the rebuilt record carries the combined
        // total as fail and leaves the other counts at their defaults. A text without a line feed
        // has no verdicts, and the record's summary stays empty.
        LeanEvidence record;
        record.summary = feed == std::string::npos ? std::string() : summary.text.substr(feed + 1);
        record.fail = summary.failed;
        return lean_evidence_retry_note(record);
    }
};

} // namespace

std::string lean_verdict_summary_line(const LeanEvidence& e, bool russian)
{
    const bool clean = lean_evidence_passed(e);
    std::string text;
    if (clean)
        text = russian ? "lean4: \xD0\xBE\xD0\xBA (\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBD\xD0\xBE " +
                             std::to_string(e.ok) + ")"
                       : "lean4: ok (" + std::to_string(e.ok) + " verified)";
    else if (russian)
        text = "lean4: \xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90 (\xD0\xBE\xD0\xBA=" + std::to_string(e.ok) +
               ", sorry=" + std::to_string(e.sorry) + ", \xD0\xB0\xD0\xBA\xD1\x81\xD0\xB8\xD0\xBE\xD0\xBC\xD1\x8B=" +
               std::to_string(e.custom_axiom) + ", \xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB8=" +
               std::to_string(e.fail) + ")";
    else
        text = "lean4: FAILED (ok=" + std::to_string(e.ok) + ", sorry=" + std::to_string(e.sorry) +
               ", axiom=" + std::to_string(e.custom_axiom) + ", fail=" + std::to_string(e.fail) + ")";
    // lean_verdict_shown_text recognises this line by its mark and "lean4: ", which both languages
    // share; a change to either must be made there too.
    return std::string(clean ? "\xE2\x9C\x93 " : "\xE2\x9C\x97 ") + text + axiom_suffix(e.axioms);
}

std::string lean_verdict_summary_line(const LeanEvidence& evidence)
{
    // Russian needs both the interface language and a thread that translates; otherwise the line
    // is English.
    const bool russian = state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
    return lean_verdict_summary_line(evidence, russian);
}

std::string lean_verdict_shown_text(const LeanEvidence& evidence)
{
    std::string text = lean_verdict_summary_line(evidence);
    std::string_view verdicts = evidence.summary;
    // The line an answer's check was shown by, in either language, is made afresh above.
    if (verdicts.starts_with("\xE2\x9C\x93 lean4: ") || verdicts.starts_with("\xE2\x9C\x97 lean4: ")) {
        // Only the stored first line is dropped, so the result isn't shown twice; a summary that
        // opens with a verdict is kept whole.
        const size_t feed = verdicts.find('\n');
        verdicts = feed == std::string_view::npos ? std::string_view() : verdicts.substr(feed + 1);
    }
    if (!verdicts.empty())
        text += "\n" + std::string(verdicts);
    return text;
}

std::string lean_evidence_retry_note(const LeanEvidence& evidence)
{
    return std::string(RETRY_NOTE_HEAD) + "\n" + lean_evidence_text(evidence) + "\n" + std::string(RETRY_NOTE_TAIL);
}

namespace {
// The order matters: the scan below takes word 0 to be the harness name.
constexpr std::string_view HARNESS_OR_LEAN_WORDS[] = {"quarnel.harness", "lean"};
constexpr text::AsciiWordsNocase HARNESS_OR_LEAN{HARNESS_OR_LEAN_WORDS};
} // namespace

bool lean_mentioned_in_messages(std::span<const ai::ChatMessage> messages)
{
    constexpr auto LEAN_WORDS = text::pack_texts([] {
        return std::to_array<std::string_view>({".lean", "lean 4", "lean4", "evidence_lean:"});
    });
    for (const ai::ChatMessage& message : messages)
        for (const ai::ContentBlock& block : message.blocks) {
            if (const auto* call = std::get_if<ai::ToolUseBlock>(&block)) {
                if (call->name == "lean_check")
                    return true;
                // A call to another tool says nothing about Lean here, and its input is not
                // searched.
                continue;
            }
            const auto* text = std::get_if<ai::TextBlock>(&block);
            if (!text)
                continue;
            const std::string_view said = text->text;
            // Every other sign, the info word of a ```lean fence too, holds "lean": a text with
            // neither is read once.
            const text::AsciiWordsNocase::Found first = HARNESS_OR_LEAN.find(said);
            if (first.at == std::string_view::npos)
                continue;
            // The search reports just the first hit, so when "lean" comes first the harness name
            // may still follow and needs its own search.
            if (first.word == 0 || text::ascii_contains_nocase(said, "quarnel.harness"))
                return true;
            for (const std::string_view word : LEAN_WORDS)
                if (text::ascii_contains_nocase(said, word))
                    return true;
            // Reached by texts such as "a clean build", which hold "lean" but none of the listed
            // words; only a block that can be extracted counts then.
            if (!lean_blocks_extract(said).empty())
                return true;
        }
    return false;
}

std::shared_ptr<agent::ProofChecker> lean_answer_checker()
{
    return std::make_shared<AnswerChecker>();
}

} // namespace quarnel::lean
