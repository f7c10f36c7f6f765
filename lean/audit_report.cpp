/*
 * Turns finished audits into a readable report or a JSON object, without verifying anything again.
 * Both forms take their totals from the same summing helper and their status words from the same
 * lookup, so they agree on the numbers. They differ in coverage: the text leaves out sessions
 * without blocks, while the JSON lists every session.
 */
#include "lean/audit_report.h"

#include "json/writer.h"
#include "state/lang/lang.h"

namespace quarnel::lean {

namespace {

// `ok` plays no part, so a session that holds no Lean at all passes.
bool session_passed(const SessionAudit& s)
{
    return s.sorry == 0 && s.custom_axiom == 0 && s.fail == 0;
}

struct Sums {
    uint64_t blocks = 0, ok = 0, sorry = 0, custom_axiom = 0, fail = 0;
};

Sums sums_of(const std::vector<SessionAudit>& sessions)
{
    Sums t;
    for (const SessionAudit& s : sessions) {
        t.blocks += s.blocks;
        t.ok += s.ok;
        t.sorry += s.sorry;
        t.custom_axiom += s.custom_axiom;
        t.fail += s.fail;
    }
    return t;
}

// A value outside the known statuses reads as a failure, the same rule the audit applies when it
// counts.
std::string_view status_word(DeclStatus status)
{
    return decl_status_word(uint8_t(status) > 2 ? DeclStatus::Fail : status);
}

} // namespace

// An empty list passes too, since there is no session to fail it.
bool lean_audit_passed(const std::vector<SessionAudit>& sessions)
{
    for (const SessionAudit& s : sessions) {
        if (!session_passed(s))
            return false;
    }
    return true;
}

// The heading and the closing notice follow the UI language; the keys in the session lines, such
// as "blocks=", are the same in both.
std::string lean_audit_report_render(const std::vector<SessionAudit>& sessions)
{
    const Sums t = sums_of(sessions);
    const bool russian = state::lang_translates_now();
    auto n = [](uint64_t v) { return std::to_string(v); };
    std::string out = russian ? "Аудит сессий Lean 4: сессий " + n(sessions.size()) + ", блоков " + n(t.blocks) + " — ок=" +
                                    n(t.ok) + ", sorry=" + n(t.sorry) + ", аксиомы=" + n(t.custom_axiom) + ", ошибки=" + n(t.fail)
                              : "Lean 4 session audit: " + n(sessions.size()) + " session(s), " + n(t.blocks) +
                                    " block(s) — ok=" + n(t.ok) + ", sorry=" + n(t.sorry) + ", axiom=" + n(t.custom_axiom) +
                                    ", fail=" + n(t.fail);
    out += "\n";
    for (const SessionAudit& s : sessions) {
        // The heading still counts such a session: with five sessions of which two hold Lean, it
        // says 5 and two bracketed entries follow.
        if (s.blocks == 0)
            continue;
        out += "\n[" + s.id + "] blocks=" + n(s.blocks) + " ok=" + n(s.ok) + " sorry=" + n(s.sorry) +
               " axiom=" + n(s.custom_axiom) + " fail=" + n(s.fail) + "\n";
        for (const AuditDecl& d : s.declarations) {
            out += "  [" + std::string(status_word(d.status)) + "] " + d.kind + " " + d.name;
            if (!d.axioms.empty()) {
                out += " (axioms: ";
                for (size_t i = 0; i < d.axioms.size(); ++i)
                    out += (i ? ", " : "") + d.axioms[i];
                out += ")";
            }
            if (d.detail)
                out += " — " + *d.detail;
            out += "\n";
        }
    }
    // Judged by the total of blocks, so the notice also appears when the list of sessions is
    // empty.
    if (t.blocks == 0)
        out += russian ? "В выбранных сессиях не найдено блоков ```lean.\n" : "No ```lean blocks found in the selected session(s).\n";
    return out;
}

std::string lean_audit_report_json(const std::vector<SessionAudit>& sessions)
{
    const Sums t = sums_of(sessions);
    json::JsonWriter w;
    // Writes a key and its number as one member, so it may only be called while an object is open.
    auto count = [&](std::string_view key, uint64_t v) {
        json::jsonw_key(w, key);
        json::jsonw_u64(w, v);
    };
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "passed");
    json::jsonw_bool(w, lean_audit_passed(sessions));
    count("sessions_count", sessions.size());
    count("blocks", t.blocks);
    count("ok", t.ok);
    count("sorry", t.sorry);
    count("custom_axiom", t.custom_axiom);
    count("fail", t.fail);
    json::jsonw_key(w, "sessions");
    json::jsonw_begin_array(w);
    for (const SessionAudit& s : sessions) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "id");
        json::jsonw_string_bytes(w, s.id);
        // This flag covers one session; the one at the top is true only when all of these are.
        json::jsonw_key(w, "passed");
        json::jsonw_bool(w, session_passed(s));
        count("blocks", s.blocks);
        count("ok", s.ok);
        count("sorry", s.sorry);
        count("custom_axiom", s.custom_axiom);
        count("fail", s.fail);
        json::jsonw_key(w, "theorems");
        json::jsonw_begin_array(w);
        for (const AuditDecl& d : s.declarations) {
            json::jsonw_begin_object(w);
            count("block", d.block);
            count("line", d.line);
            json::jsonw_key(w, "kind");
            json::jsonw_string_bytes(w, d.kind);
            json::jsonw_key(w, "name");
            json::jsonw_string_bytes(w, d.name);
            json::jsonw_key(w, "status");
            json::jsonw_string(w, status_word(d.status));
            // `axioms` and `detail` appear only when there is something to tell, so a reader must
            // take a missing key as none.
            if (!d.axioms.empty()) {
                json::jsonw_key(w, "axioms");
                json::jsonw_begin_array(w);
                for (const std::string& a : d.axioms)
                    json::jsonw_string_bytes(w, a);
                json::jsonw_end_array(w);
            }
            if (d.detail) {
                json::jsonw_key(w, "detail");
                json::jsonw_string_bytes(w, *d.detail);
            }
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    // The buffer is a member, not a local variable of its own, so without the explicit move the
    // whole text would be copied.
    return std::move(w.buffer);
}

} // namespace quarnel::lean
