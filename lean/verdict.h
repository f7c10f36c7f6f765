// lean/verdict.h: the result of checking one Lean file and the evidence record made of
// verdicts, with the evidence's JSON form; plain data and pure functions, any thread.
#pragma once

#include "agent/journal/records/lean_record.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::lean {

// One byte; readers treat every value above Axiom as a failure.
enum class DeclStatus : uint8_t { Ok = 0, Sorry = 1, Axiom = 2, Fail = 3 };

// "ok", "sorry", "axiom" or "fail".
std::string_view decl_status_word(DeclStatus status);

struct DeclResult {
    std::string name; // qualified: "Foo.bar", "_example_1"
    std::string kind; // "theorem", "def", "axiom" or "inductive"
    std::vector<std::string> standard_axioms; // sorted, distinct; empty for failures
    std::vector<std::string> custom_axioms;
    std::optional<std::string> message; // why the status is not ok
    uint64_t line = 0;                  // of the declaration's command, from 1
    DeclStatus status = DeclStatus::Ok;
};

struct LeanVerdict {
    std::vector<DeclResult> results; // in the order the declarations were processed
    std::optional<std::string> error; // "line L:C: MESSAGE", or what stopped the run
    uint64_t elapsed_us = 0;
};

struct LeanCounts {
    uint32_t ok = 0;
    uint32_t sorry = 0;
    uint32_t axiom = 0;
    uint32_t fail = 0; // an error text of the verdict counts as one more

    bool operator==(const LeanCounts&) const = default;
};

LeanCounts lean_verdict_counts(const LeanVerdict& verdict);

// The report for the model and the person: "parse error: ERROR" first when there is one, one
// "[STATUS] KIND NAME (line N)" line per result, then "summary: ok=A sorry=B axiom=C fail=D (Tus)";
// lines joined by "\n", none after the last.
std::string lean_verdict_render(const LeanVerdict& verdict);

// The standard axioms of the results, distinct, in ascending byte order.
std::vector<std::string> lean_collect_axioms_sorted(const std::vector<DeclResult>& results);

// Where a proof check came from, and the compact summary of one or more verdicts kept in journals
// and events: the journal's own record of a check.
using EvidenceOrigin = agent::LeanOrigin;
using LeanEvidence = agent::LeanCheckRecord;

// The record of one verdict: counts, axioms, rendered summary and elapsed time from it.
LeanEvidence lean_evidence_from_verdict(std::string source, const LeanVerdict& verdict, EvidenceOrigin origin);

// The record's rendering when it has one; else "lean4: ok={} sorry={} axiom={} fail={}" when any
// of sorry, custom_axiom and fail is above 0, else "lean4: {} ok".
std::string lean_evidence_text(const LeanEvidence& evidence);
// Passed: no sorry, no axiom of its own, no failure.
inline bool lean_evidence_passed(const LeanEvidence& e) { return agent::lean_check_passed(e); }
// One record of several: the label and origin given, counters and times summed saturating, the
// axioms of all without duplicates (sorted when there are two records or more), the non-empty
// renderings joined with a line feed.
LeanEvidence lean_evidence_merge(EvidenceOrigin origin, std::string label, const std::vector<LeanEvidence>& records);

} // namespace quarnel::lean
