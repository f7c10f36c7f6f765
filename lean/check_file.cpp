/*
 * Reads one source from disk and hands its text to `lean_verify_text`; a read failure becomes a
 * verdict too, so the evidence record is built the same way in both cases.
 */
#include "lean/check_file.h"

#include "lean/verify.h"
#include "text/utf8.h"

#include <chrono>

namespace quarnel::lean {

namespace {

// A source larger than this is no proof a person or a model wrote by hand.
constexpr size_t SOURCE_MAX_BYTES = size_t(64) << 20;

} // namespace

LeanVerdict lean_check_file(const std::filesystem::path& path, const VerifyOptions& options)
{
    // Taken before the read, so that a failed read still reports the time it took.
    const auto start = std::chrono::steady_clock::now();
    auto text = lean_text_file_read(path, SOURCE_MAX_BYTES);
    if (!text) {
        LeanVerdict verdict;
        verdict.error = "cannot read `" + path.string() + "`: " + text.error();
        verdict.elapsed_us = uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        return verdict;
    }
    // A bare file name such as `a.lean` has no parent path and leaves `source_dir` unset.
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
