#include "lean/verdict.h"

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

} // namespace quarnel::lean
