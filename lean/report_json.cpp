/*
 * Turns a LeanVerdict into one JSON object in two passes over its results. The first pass counts
 * the statuses, because the totals are written ahead of the declarations array; the second writes
 * one object per declaration, in the order of the results. An error in the verdict counts as one
 * failure, and its text closes the object after the array.
 */
#include "lean/report_json.h"

namespace quarnel::lean {

std::string lean_verdict_json(std::string_view source, const LeanVerdict& verdict)
{
    uint64_t ok = 0, sorry = 0, axiom = 0, fail = verdict.error ? 1 : 0;
    for (const DeclResult& r : verdict.results) {
        switch (r.status) {
        case DeclStatus::Ok: ++ok; break;
        case DeclStatus::Sorry: ++sorry; break;
        case DeclStatus::Axiom: ++axiom; break;
        default: ++fail; break;
        }
    }
    // Sorry and axiom results also keep this false: two Ok and one Sorry give ok = 2 against a
    // size of 3. An empty result list without an error passes.
    const bool passed = !verdict.error && ok == verdict.results.size();
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "source");
    json::jsonw_string_bytes(w, source);
    json::jsonw_key(w, "passed");
    json::jsonw_bool(w, passed);
    json::jsonw_key(w, "ok");
    json::jsonw_u64(w, ok);
    json::jsonw_key(w, "sorry");
    json::jsonw_u64(w, sorry);
    json::jsonw_key(w, "custom_axiom");
    json::jsonw_u64(w, axiom);
    json::jsonw_key(w, "fail");
    json::jsonw_u64(w, fail);
    json::jsonw_key(w, "elapsed_us");
    json::jsonw_u64(w, verdict.elapsed_us);
    json::jsonw_key(w, "declarations");
    json::jsonw_begin_array(w);
    for (const DeclResult& r : verdict.results) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "kind");
        json::jsonw_string(w, r.kind);
        json::jsonw_key(w, "name");
        json::jsonw_string_bytes(w, r.name);
        json::jsonw_key(w, "line");
        json::jsonw_u64(w, r.line);
        json::jsonw_key(w, "status");
        // A status numbered above 2 is written with the word for Fail.
        json::jsonw_string(w, decl_status_word(uint8_t(r.status) > 2 ? DeclStatus::Fail : r.status));
        if (!r.standard_axioms.empty()) {
            json::jsonw_key(w, "axioms");
            json::jsonw_begin_array(w);
            for (const std::string& a : r.standard_axioms)
                json::jsonw_string_bytes(w, a);
            json::jsonw_end_array(w);
        }
        if (r.message) {
            json::jsonw_key(w, "detail");
            json::jsonw_string_bytes(w, *r.message);
        }
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    if (verdict.error) {
        json::jsonw_key(w, "parse_error");
        json::jsonw_string_bytes(w, *verdict.error);
    }
    json::jsonw_end_object(w);
    // A member of a local is not moved implicitly on return, so the move saves copying the text.
    return std::move(w.buffer);
}

} // namespace quarnel::lean
