/*
 * Turns the results of a proof check into counts, a text report and an evidence record, and folds
 * several records into one. The report's summary line and the record's counters come from the same
 * counting function, so they agree for a given verdict. Merging works on finished records and does
 * not go back to the verdicts. No state is kept between calls.
 */
#include "lean/verdict.h"

#include <algorithm>
#include <limits>

namespace quarnel::lean {

std::string_view decl_status_word(DeclStatus status)
{
    switch (status) {
    case DeclStatus::Ok: return "ok";
    case DeclStatus::Sorry: return "sorry";
    case DeclStatus::Axiom: return "axiom";
    case DeclStatus::Fail: return "fail";
    }
    return "fail";
}

LeanCounts lean_verdict_counts(const LeanVerdict& verdict)
{
    LeanCounts counts;
    for (const DeclResult& result : verdict.results) {
        // The switch is on the raw byte so that a value outside the enum, say 7, lands in the
        // default and counts as a failure.
        switch (uint8_t(result.status)) {
        case 0: ++counts.ok; break;
        case 1: ++counts.sorry; break;
        case 2: ++counts.axiom; break;
        default: ++counts.fail; break;
        }
    }
    // A run stopped by an error still counts the results it had: one ok, one sorry and an error
    // text give ok=1, sorry=1, fail=1.
    if (verdict.error)
        ++counts.fail;
    return counts;
}

std::string lean_verdict_render(const LeanVerdict& verdict)
{
    std::string out;
    if (verdict.error)
        out += "parse error: " + *verdict.error + "\n";
    for (const DeclResult& r : verdict.results) {
        // Statuses above 2 are mapped to Fail before the lookup, which keeps the printed word in
        // step with the counting.
        out += "[" + std::string(decl_status_word(uint8_t(r.status) > 2 ? DeclStatus::Fail : r.status)) + "] " + r.kind + " " +
               r.name + " (line " + std::to_string(r.line) + ")";
        if (!r.standard_axioms.empty()) {
            out += " [axioms: ";
            for (size_t i = 0; i < r.standard_axioms.size(); ++i)
                out += (i ? ", " : "") + r.standard_axioms[i];
            out += "]";
        }
        if (r.message)
            out += ": " + *r.message;
        out += "\n";
    }
    const LeanCounts c = lean_verdict_counts(verdict);
    out += "summary: ok=" + std::to_string(c.ok) + " sorry=" + std::to_string(c.sorry) + " axiom=" + std::to_string(c.axiom) +
           " fail=" + std::to_string(c.fail) + " (" + std::to_string(verdict.elapsed_us) + "us)";
    return out;
}

std::vector<std::string> lean_collect_axioms_sorted(const std::vector<DeclResult>& results)
{
    std::vector<std::string> out;
    for (const DeclResult& r : results) {
        for (const std::string& a : r.standard_axioms) {
            // The linear search drops axioms that several results share; sorting afterwards makes
            // the list independent of declaration order.
            if (std::find(out.begin(), out.end(), a) == out.end())
                out.push_back(a);
        }
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

LeanEvidence lean_evidence_from_verdict(std::string source, const LeanVerdict& verdict, EvidenceOrigin origin)
{
    const LeanCounts c = lean_verdict_counts(verdict);
    LeanEvidence e;
    e.source = std::move(source);
    e.axioms = lean_collect_axioms_sorted(verdict.results);
    e.summary = lean_verdict_render(verdict);
    e.elapsed_us = verdict.elapsed_us;
    e.ok = c.ok;
    e.sorry = c.sorry;
    // This counts the results whose status is Axiom. A custom axiom that the options allowed has
    // status Ok and is counted there instead.
    e.custom_axiom = c.axiom;
    e.fail = c.fail;
    e.origin = origin;
    return e;
}

std::string lean_evidence_text(const LeanEvidence& e)
{
    return e.summary.empty() ? agent::lean_check_counts_text(e) : e.summary;
}

LeanEvidence lean_evidence_merge(EvidenceOrigin origin, std::string label, const std::vector<LeanEvidence>& records)
{
    // Saturating addition: comparing b with the room left above a avoids the wrap itself. With a
    // maximum of 255, 250 plus 10 finds 10 above the remaining 5 and gives 255.
    const auto add = [](auto a, auto b) { return b > std::numeric_limits<decltype(a)>::max() - a ? std::numeric_limits<decltype(a)>::max() : decltype(a)(a + b); };
    LeanEvidence merged;
    merged.source = std::move(label);
    merged.origin = origin;
    for (const LeanEvidence& r : records) {
        merged.elapsed_us = add(merged.elapsed_us, r.elapsed_us);
        merged.ok = add(merged.ok, r.ok);
        merged.sorry = add(merged.sorry, r.sorry);
        merged.custom_axiom = add(merged.custom_axiom, r.custom_axiom);
        merged.fail = add(merged.fail, r.fail);
        for (const std::string& axiom : r.axioms)
            if (std::find(merged.axioms.begin(), merged.axioms.end(), axiom) == merged.axioms.end())
                merged.axioms.push_back(axiom);
        // The line feed goes in only once some text is there, so records without a summary leave
        // no blank lines.
        if (!r.summary.empty())
            merged.summary += (merged.summary.empty() ? "" : "\n") + r.summary;
    }
    // A single record keeps its axioms in the order it had them.
    if (records.size() >= 2)
        std::sort(merged.axioms.begin(), merged.axioms.end());
    return merged;
}

} // namespace quarnel::lean
