// agent/update/release_signature.h: the check of a release file's signature in minisign's
// prehashed form (Ed25519 over the file's BLAKE2b-512) against the releases' public key, with its
// trusted comment; pure, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The trusted comment of a signature file whose signature and global signature hold for `data`
// under `public_key` (minisign's 56 base64 characters); else one of the check's messages ("no
// signature line", "signed with another key", "the signature does not hold"...).
std::expected<std::string, std::string> minisign_verify_prehashed(std::string_view data, std::string_view signature_file,
                                                                  std::string_view public_key);

} // namespace quarnel::agent
