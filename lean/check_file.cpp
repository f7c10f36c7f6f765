#include "lean/check_file.h"

#include "state/fs/text_file.h"
#include "text/utf8.h"

#include <chrono>

namespace quarnel::lean {

namespace {

// A source larger than this is no proof a person or a model wrote by hand.
constexpr size_t SOURCE_MAX_BYTES = size_t(64) << 20;

} // namespace

LeanVerdict lean_check_file(const std::filesystem::path& path, const VerifyOptions& options)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string shown = path.string();
    auto text = state::read_text_file(shown, SOURCE_MAX_BYTES);
    std::string why;
    if (!text) {
        why = text.error().message();
        // The reader names the path first; the message names it once already.
        if (why.starts_with(shown + ": "))
            why.erase(0, shown.size() + 2);
    } else if (!text::utf8_is_valid(*text)) {
        why = "stream did not contain valid UTF-8";
    }
    if (!why.empty()) {
        LeanVerdict verdict;
        verdict.error = "cannot read `" + shown + "`: " + why;
        verdict.unreadable = true;
        verdict.elapsed_us = uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        return verdict;
    }
    VerifyOptions copy = options;
    if (!copy.source_dir && path.has_parent_path())
        copy.source_dir = path.parent_path();
    return lean_verify_text(*text, copy);
}

LeanEvidence lean_evidence_from_file(const std::filesystem::path& path, EvidenceOrigin origin)
{
    return lean_evidence_from_verdict(text::utf8_lossy(path.native()), lean_check_file(path, VerifyOptions{}), origin);
}

} // namespace quarnel::lean
