// The release signature check against files that minisign(1) itself signs: a valid prehashed
// signature with its trusted comment, every refusal in its order, the line endings and blanks the
// reader tolerates, and the strict base64 and BLAKE2b-512 it rests on.
#include "agent/update/release_signature.h"

#include <fstream>
#include <gtest/gtest.h>

#include "accounts/capability/identities.h"
#include "platform/digest.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "text/base64.h"
#include "text/hex.h"
#include "text/lines.h"

namespace quarnel::agent {
namespace {

using Verdict = std::expected<std::string, std::string>;

std::string base64(std::string_view bytes)
{
    std::string out;
    text::base64_encode(out, bytes);
    return out;
}

// A key pair made by minisign and files it signed; the public key is its second line.
class Minisigned : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string public_key;

    void SetUp() override { public_key = make_key("key"); }

    // Runs minisign inside the temporary directory, so the plain file names in the arguments land
    // there. A failed run is recorded but does not end the test, because ASSERT cannot be used in
    // a function that returns a value.
    std::string minisign(const std::vector<std::string>& args)
    {
        const test::ProgramOutput out = test::run_program("/usr/bin/minisign", {args, {}, {}, {}, dir.path().string()});
        EXPECT_EQ(out.exit_code, 0) << "minisign(1) is needed: " << out.err;
        return out.out;
    }
    // `-W` leaves the secret key without a password, so signing does not stop to ask for one. The
    // first line of the public key file is a comment; the second is returned, or an empty string
    // when it is missing.
    std::string make_key(const std::string& name)
    {
        minisign({"-G", "-W", "-p", name + ".pub", "-s", name + ".sec"});
        const std::vector<std::string> lines = test::output_lines(test::read_file(dir / (name + ".pub")));
        return lines.size() > 1 ? lines[1] : std::string();
    }
    // The signature file of `data` under the named key, with the trusted comment.
    std::string sign(const std::string& data, const std::string& comment, const std::string& key = "key",
                     bool legacy = false)
    {
        // Each call overwrites `data` and `data.minisig`, so the signature is read back at once
        // and returned as text. The legacy flag makes minisign sign the data itself and not its
        // hash.
        std::ofstream(dir / "data", std::ios::binary) << data;
        std::vector<std::string> args{"-S", "-s", key + ".sec", "-m", "data", "-t", comment, "-x", "data.minisig"};
        if (legacy)
            args.insert(args.begin() + 1, "-l");
        minisign(args);
        return test::read_file(dir / "data.minisig");
    }
    static std::vector<std::string> lines_of(const std::string& file)
    {
        std::vector<std::string> out;
        for (std::string_view line : text::split_lines(file))
            out.emplace_back(line);
        return out;
    }
    static std::string joined(const std::vector<std::string>& lines, std::string_view end = "\n")
    {
        std::string out;
        for (const std::string& line : lines)
            out += line + std::string(end);
        return out;
    }
};

TEST_F(Minisigned, AValidSignatureGivesItsTrustedComment)
{
    const std::string file = sign("the release\n", "timestamp:1796324346\tfile:latest");
    EXPECT_EQ(minisign_verify_prehashed("the release\n", file, public_key),
              Verdict("timestamp:1796324346\tfile:latest"));
    // Carriage returns before the line feeds, and blanks around the base64, change nothing.
    std::vector<std::string> lines = lines_of(file);
    lines[1] = "  " + lines[1] + "\t";
    EXPECT_TRUE(minisign_verify_prehashed("the release\n", joined(lines, "\r\n"), public_key));
    // The last line may lack its line feed; lines after the fourth are ignored.
    std::string no_feed = joined(lines);
    no_feed.pop_back();
    EXPECT_TRUE(minisign_verify_prehashed("the release\n", no_feed, public_key));
    EXPECT_TRUE(minisign_verify_prehashed("the release\n", joined(lines) + "more\n", public_key));
}

TEST_F(Minisigned, RefusalsInTheirOrder)
{
    const std::string data = "the release\n";
    const std::string file = sign(data, "c");
    const std::vector<std::string> lines = lines_of(file);
    // Gives the file with one line replaced; the index counts from 0, so 1 is the signature and 3
    // the global signature.
    const auto with_line = [&](size_t index, const std::string& text) {
        std::vector<std::string> changed = lines;
        changed[index] = text;
        return joined(changed);
    };
    // The decoded line has 74 bytes: two for the algorithm, eight for the key id and 64 for the
    // signature. The cases with 73 and 75 bytes stand on either side of that.
    const std::string signature = *text::base64_decode_strict(lines[1]);
    std::string flipped_comment = lines[2];
    // Flipping the lowest bit turns the final `c` into `b`: the data's signature still holds, and
    // the global one, which covers the comment, fails.
    flipped_comment.back() ^= 1;
    const std::string other_key = make_key("other");
    // Each case breaks one part and expects that part's own message. The list runs from the key
    // over the signature line, its length, form and key id to the trusted comment, and the two
    // verifications come last. `EX` with 40 more bytes has the right length of 42, so the
    // algorithm is what gets refused, and 63 bytes are one short of a global signature.
    struct Case {
        std::string name;
        std::string data, file, key;
        std::string message;
    } cases[] = {
        {"key not base64", data, file, "@@@@", "the public key is not base64"},
        {"short key", data, file, base64("Ed1234567"), "not a minisign public key"},
        {"other algorithm", data, file, base64("EX" + std::string(40, 'k')), "not an Ed25519 minisign public key"},
        {"only line 1", data, lines[0] + "\n", public_key, "no signature line"},
        {"signature not base64", data, with_line(1, "not base64!"), public_key, "no signature line"},
        {"73 bytes", data, with_line(1, base64(signature.substr(0, 73))), public_key, "a signature of the wrong length"},
        {"75 bytes", data, with_line(1, base64(signature + "x")), public_key, "a signature of the wrong length"},
        {"legacy form", data, sign(data, "c", "key", true), public_key, "not a prehashed (ED) signature"},
        {"another key", data, file, other_key, "signed with another key"},
        {"ends after line 2", data, lines[0] + "\n" + lines[1] + "\n", public_key, "no trusted comment"},
        {"comment without blank", data, with_line(2, "trusted comment:c"), public_key, "no trusted comment"},
        {"ends after line 3", data, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", public_key,
         "no global signature"},
        {"short global", data, with_line(3, base64(std::string(63, 'g'))), public_key, "no global signature"},
        {"data changed", "the releasE\n", file, public_key, "the signature does not hold"},
        {"comment changed", data, with_line(2, flipped_comment), public_key,
         "the trusted comment's signature does not hold"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(minisign_verify_prehashed(c.data, c.file, c.key), std::unexpected(c.message)) << c.name;
}

TEST_F(Minisigned, AKeyOffTheCurveIsRefused)
{
    // The decoded public key is two bytes of algorithm, eight of key id and the 32-byte point.
    std::string key = *text::base64_decode_strict(public_key);
    // y = 2 has no x on the curve; y = p (not below p) is no encoding at all.
    std::string off(32, '\0');
    off[0] = 2;
    std::string p_itself(32, '\xff');
    // The prime p is 2^255 - 19; written with the lowest byte first it is `ed`, thirty times `ff`,
    // then `7f`. The same byte order puts the 2 above into byte 0.
    p_itself[0] = '\xed';
    p_itself[31] = '\x7f';
    for (const std::string& point : {off, p_itself}) {
        // The first ten bytes stay, so algorithm and key id still match the signature and the
        // refusal has to come from the point.
        const std::string bad = key.substr(0, 10) + point;
        EXPECT_EQ(minisign_verify_prehashed("x", sign("x", "c"), base64(bad)),
                  std::unexpected(std::string("a public key off the curve")));
    }
    EXPECT_TRUE(platform::ed25519_public_key_valid(key.substr(10)));
    // The base point (y = 4/5) and the neutral element (y = 1) are on the curve.
    std::string one(32, '\0');
    one[0] = 1;
    EXPECT_TRUE(platform::ed25519_public_key_valid(one));
    one[31] = '\x80'; // x = 0 with a negative sign
    EXPECT_FALSE(platform::ed25519_public_key_valid(one));
}

TEST(ReleaseSignatureBasics, StrictBase64)
{
    // Empty input is a valid encoding of no bytes, so the result is an empty string and not a
    // failure.
    EXPECT_EQ(text::base64_decode_strict(""), std::optional<std::string>(""));
    EXPECT_EQ(text::base64_decode_strict("YWJj"), std::optional<std::string>("abc"));
    EXPECT_EQ(text::base64_decode_strict("YWI="), std::optional<std::string>("ab"));
    EXPECT_EQ(text::base64_decode_strict("YQ=="), std::optional<std::string>("a"));
    // Refused in turn: five characters are not a whole number of groups of four, padding stands
    // before a letter, `-` belongs to the URL alphabet, and a single letter holds six bits, less
    // than a byte.
    EXPECT_FALSE(text::base64_decode_strict("YWJjZ"));
    EXPECT_FALSE(text::base64_decode_strict("YW=j"));
    EXPECT_FALSE(text::base64_decode_strict("YWJ-"));
    EXPECT_FALSE(text::base64_decode_strict("Y==="));
}

// A prehashed signature covers the BLAKE2b-512 digest of the data, so a wrong digest would refuse
// valid releases; known values tell a fault in the hash from one in the signature code.
TEST(ReleaseSignatureBasics, Blake2bOfTheStandardsVectors)
{
    const auto hex = [](const std::array<uint8_t, 64>& d) {
        return text::hex_encode(std::span<const uint8_t>(d));
    };
    EXPECT_EQ(hex(accounts::blake2b_512("")),
              "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
              "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
    EXPECT_EQ(hex(accounts::blake2b_512("abc")),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

} // namespace
} // namespace quarnel::agent
