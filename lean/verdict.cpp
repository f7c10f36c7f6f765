#include "lean/verdict.h"

namespace quarnel::lean {

namespace {

std::string_view origin_word(EvidenceOrigin origin)
{
    switch (origin) {
    case EvidenceOrigin::Answer: return "answer";
    case EvidenceOrigin::Tool: return "tool";
    case EvidenceOrigin::Prove: return "prove";
    case EvidenceOrigin::Audit: return "audit";
    }
    return "answer";
}

} // namespace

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
        switch (uint8_t(result.status)) {
        case 0: ++counts.ok; break;
        case 1: ++counts.sorry; break;
        case 2: ++counts.axiom; break;
        default: ++counts.fail; break;
        }
    }
    if (verdict.error)
        ++counts.fail;
    return counts;
}

void lean_evidence_write_json(const LeanEvidence& evidence, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "origin");
    json::jsonw_string(w, origin_word(evidence.origin));
    json::jsonw_key(w, "source");
    json::jsonw_string(w, evidence.source);
    json::jsonw_key(w, "ok");
    json::jsonw_u64(w, evidence.ok);
    json::jsonw_key(w, "sorry");
    json::jsonw_u64(w, evidence.sorry);
    json::jsonw_key(w, "custom_axiom");
    json::jsonw_u64(w, evidence.custom_axiom);
    json::jsonw_key(w, "fail");
    json::jsonw_u64(w, evidence.fail);
    json::jsonw_key(w, "elapsed_us");
    json::jsonw_u64(w, evidence.elapsed_us);
    json::jsonw_key(w, "axioms");
    json::jsonw_begin_array(w);
    for (const std::string& axiom : evidence.axioms)
        json::jsonw_string(w, axiom);
    json::jsonw_end_array(w);
    json::jsonw_key(w, "summary");
    json::jsonw_string(w, evidence.summary);
    json::jsonw_end_object(w);
}

} // namespace quarnel::lean
