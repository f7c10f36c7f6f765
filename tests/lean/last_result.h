// tests/lean/last_result.h: what a check gave its text's last declaration, in the one line the
// table tests compare.
#pragma once

#include "lean/verify.h"

#include <string>
#include <string_view>

namespace quarnel::lean::test {

enum class WithAxioms { No, Yes };

// "status" or "status: message" of the last declaration (with " [axiom]" for each axiom it rests
// on when asked), "error: ..." when the run stopped, "no result" when nothing was checked.
inline std::string last_result(const LeanVerdict& v, WithAxioms axioms = WithAxioms::No)
{
    if (v.error)
        return "error: " + *v.error;
    if (v.results.empty())
        return "no result";
    const DeclResult& r = v.results.back();
    std::string out(decl_status_word(r.status));
    if (r.message)
        out += ": " + *r.message;
    if (axioms == WithAxioms::Yes) {
        for (const std::string& a : r.standard_axioms)
            out += " [" + a + "]";
        for (const std::string& a : r.custom_axioms)
            out += " [" + a + "]";
    }
    return out;
}

inline std::string last_result(std::string_view text, WithAxioms axioms = WithAxioms::No)
{
    return last_result(lean_verify_text(text, {}), axioms);
}

} // namespace quarnel::lean::test
