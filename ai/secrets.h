// ai/secrets.h: tells whether a text holds secret material (a private key, a token of a known
// form, the value of a secret-looking environment variable); pure tests, any thread.
//
// Callers ask before a text goes where others may read it (a letter to a peer, a memory fact, a
// shared tool output); refusing, masking or skipping the text is theirs.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarnel::ai {

// True when the text holds, at a token start (not after an ASCII letter, digit, "-" or "_"), a
// known token prefix followed by at least that prefix's minimum of token characters, or a JSON
// Web Token (three dot-separated parts, the first two beginning as encoded JSON objects). One
// pass, no allocation.
bool secret_scan_text(std::string_view text);

// True when the text holds, at a token start, the prefix of a known token form in any ASCII case
// (a form whose prefix begins those of others, "sk-", only with its minimum behind it): a short,
// cut-off or re-cased token of a known form, for checks that would rather skip a text than keep one.
// `inside_words` also counts a prefix inside a word ("akia" in "Slovakia"): for texts that are
// better withheld once too often than shown once with a key in them.
bool secret_prefix_scan_text(std::string_view text, bool inside_words = false);

// True when the text holds the end of a PEM private-key boundary line, a token that
// `secret_scan_text` finds, or the trimmed value of a secret-looking variable (a name ending in
// "_KEY", "_TOKEN", "_SECRET" or "_PASSWORD") of `environment`, "NAME=VALUE" entries, whose
// trimmed value is longer than 11 bytes. The environment is looked at only after the text tests.
bool text_has_secret_material(std::string_view text, std::span<const std::string> environment);

// The same against the process's own environment.
bool text_has_secret_material(std::string_view text);

// The text split at "\n" (a "\r" ending a line dropped) and joined again with "\n", each
// line holding a secret-looking token replaced by "[redacted]", and each PEM private-key block
// replaced as a whole, from its BEGIN line through its END line, by one "[redacted]": the key's
// body lines look like nothing on their own. A BEGIN line without an END hides the rest of the
// text; an END line without a BEGIN (a cut-off output) hides the body lines just above it too.
std::string text_redact_secret_lines(std::string_view text);

} // namespace quarnel::ai
