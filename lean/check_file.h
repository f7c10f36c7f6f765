// lean/check_file.h: checking one source file from disk: the only place the checker reads the
// file it checks (local imports are read by the driver). Any thread.
#pragma once

#include "lean/verify.h"

#include <filesystem>

namespace quarnel::lean {

// Never fails: a missing, unreadable or non-UTF-8 file gives a verdict with no results and the
// error "cannot read `PATH`: ERROR". Local imports resolve below the file's directory unless
// the options name another.
LeanVerdict lean_check_file(const std::filesystem::path& path, const VerifyOptions& options);

// The evidence record of one file checked with the default options (its own directory for
// imports), labelled with the path as shown.
LeanEvidence lean_evidence_from_file(const std::filesystem::path& path, EvidenceOrigin origin);

} // namespace quarnel::lean
