// lean/audit.h: re-checking, after the fact, the Lean the model wrote into session journals:
// the ```lean blocks of its answers and the `code` of its lean_check calls, each checked afresh
// under the strict allowances, with the results per journal. Any thread.
#pragma once

#include "lean/verdict.h"
#include "lean/verify.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::lean {

struct AuditDecl {
    std::string kind; // as the checker names it, or "parse"
    std::string name;
    std::vector<std::string> axioms;
    std::optional<std::string> detail;
    uint64_t block = 0; // within the journal, from 1
    uint64_t line = 0;  // within the block; 0 for a parse record
    DeclStatus status = DeclStatus::Ok;
};

struct SessionAudit {
    std::string id; // the journal's label
    std::filesystem::path path;
    std::vector<AuditDecl> declarations;
    uint64_t blocks = 0;
    uint64_t ok = 0;
    uint64_t sorry = 0;
    uint64_t custom_axiom = 0;
    uint64_t fail = 0;
};

struct AuditAll {};
struct AuditLastN {
    uint64_t count = 0;
};
struct AuditSessionId {
    std::string id;
};
struct AuditJournalPath {
    std::filesystem::path path;
};
using AuditSelection = std::variant<AuditAll, AuditLastN, AuditSessionId, AuditJournalPath>;

// The file stem, or "session" when there is none or it is not UTF-8.
std::string lean_audit_label(const std::filesystem::path& journal);

void lean_audit_collect_verdict(uint64_t block, const LeanVerdict& verdict, SessionAudit& audit);
std::expected<SessionAudit, std::string> lean_audit_session(std::string label, const std::filesystem::path& journal,
                                                            const VerifyOptions& options);
// In selection order; the first journal that cannot be read fails the whole run.
std::expected<std::vector<SessionAudit>, std::string> lean_audit_run(const std::filesystem::path& sessions_dir,
                                                                     const AuditSelection& selection,
                                                                     const std::optional<std::filesystem::path>& source_dir);

// Every project directory under the root (links left out), its journals newest first by
// last-write second, equal seconds by label "PROJECT/STEM" descending; with `latest_only` only
// the first `count`. An unreadable root or project lists nothing.
std::expected<std::vector<SessionAudit>, std::string> lean_audit_all_projects(const std::filesystem::path& sessions_root,
                                                                              bool latest_only, uint64_t count,
                                                                              const std::optional<std::filesystem::path>& source_dir);

} // namespace quarnel::lean
