/*
 * Proves a downloaded file and the comment signed with it. The key is taken apart first, then the
 * lines of the signature file, and only then do the two Ed25519 checks run. The first covers the
 * digest of the data, the second covers the first signature's bytes followed by the trusted
 * comment, which ties the comment to this very signature. Each step that fails ends the check with
 * its own message.
 */
#include "agent/update/release_signature.h"

#include <vector>

#include "accounts/capability/identities.h"
#include "platform/digest.h"
#include "text/base64.h"
#include "text/lines.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

std::unexpected<std::string> refused(std::string_view why)
{
    return std::unexpected(std::string(why));
}

// None stands for a missing line and for bad base64 alike, so callers give one message for both.
std::optional<std::string> decoded_line(const std::vector<std::string_view>& lines, size_t index)
{
    if (index >= lines.size())
        return std::nullopt;
    return text::base64_decode_strict(text::trim_ascii_white_space(lines[index]));
}

} // namespace

std::expected<std::string, std::string> minisign_verify_prehashed(std::string_view data, std::string_view signature_file,
                                                                  std::string_view public_key)
{
    if (Result<void> ready = platform::digests_available(); !ready)
        return refused(ready.error().message());
    const std::optional<std::string> key = text::base64_decode_strict(public_key);
    if (!key)
        return refused("the public key is not base64");
    // 2 bytes of algorithm, 8 of key id and 32 of key point make 42; the slices below rely on this
    // length.
    if (key->size() != 42)
        return refused("not a minisign public key");
    if (key->substr(0, 2) != "Ed")
        return refused("not an Ed25519 minisign public key");
    const std::string_view key_id = std::string_view(*key).substr(2, 8);
    const std::string_view key_point = std::string_view(*key).substr(10, 32);
    if (!platform::ed25519_public_key_valid(key_point))
        return refused("a public key off the curve");

    const std::vector<std::string_view> lines = text::split_lines_trim_cr(signature_file);
    const std::optional<std::string> signature = decoded_line(lines, 1);
    if (!signature)
        return refused("no signature line");
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (signature->size() != 74)
        return refused("a signature of the wrong length");
    if (signature->substr(0, 2) != "ED")
        return refused("not a prehashed (ED) signature");
    // The id only tells early that another key was used; the proof is the verification below.
    if (std::string_view(*signature).substr(2, 8) != key_id)
        return refused("signed with another key");
    if (lines.size() < 3 || !lines[2].starts_with(TRUSTED_PREFIX))
        return refused("no trusted comment");
    // Taken without trimming, since the global signature covers exactly these bytes.
    const std::string_view trusted = lines[2].substr(TRUSTED_PREFIX.size());
    const std::optional<std::string> global = decoded_line(lines, 3);
    if (!global || global->size() != 64)
        return refused("no global signature");

    const std::array<uint8_t, 64> digest = accounts::blake2b_512(data);
    const std::string_view signed_bytes = std::string_view(*signature).substr(10, 64);
    if (!platform::ed25519_verify(key_point, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                                  signed_bytes))
        return refused("the signature does not hold");
    if (!platform::ed25519_verify(key_point, std::string(signed_bytes) + std::string(trusted), *global))
        return refused("the trusted comment's signature does not hold");
    return std::string(trusted);
}

} // namespace quarnel::agent
