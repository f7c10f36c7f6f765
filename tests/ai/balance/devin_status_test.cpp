// The Devin user status decoder against answers that protoc encodes from a schema of the same
// field numbers, plus damaged bytes protoc would never write.
#include "ai/balance/devin_status.h"

#include "ai/protobuf.h"
#include "tests/ai/codec_peer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

// The user status with the field numbers it is read by; AnswerVarint carries the compute units
// in the other wire types.
constexpr const char* STATUS_SCHEMA = R"(syntax = "proto3";
package d;
message PlanInfo { optional bytes name = 2; }
message PlanStatus {
  optional PlanInfo info = 1;
  optional uint64 flex = 4;
  optional uint64 prompt = 8;
  optional uint64 flow = 9;
  repeated uint64 daily_left = 14 [packed = false];
  optional uint64 weekly_left = 15;
  optional int64 overage = 16;
  optional uint64 daily_reset = 17;
  optional uint64 weekly_reset = 18;
  optional double acu_used = 19;
  optional uint64 acu_limit = 20;
}
message PlanStatusVarint { optional uint64 acu_used = 19; optional double acu_limit = 20; }
message UserStatus { optional PlanStatus plan = 13; optional string email = 3; }
message UserStatusVarint { optional PlanStatusVarint plan = 13; }
message Answer { optional UserStatus user = 1; optional PlanInfo plan_info = 2; }
message AnswerVarint { optional UserStatusVarint user = 1; }
)";

// Turns protobuf text format into wire bytes by running protoc, so the expected encoding does not
// depend on the project's own protobuf code. The schema file is written once and serves each later
// call.
class DevinStatusEncoder {
public:
    DevinStatusEncoder()
    {
        // The stream is local so that it is flushed and closed when the constructor ends, before
        // protoc opens the file.
        std::ofstream schema(m_dir.path() / "status.proto");
        schema << STATUS_SCHEMA;
    }
    // Takes the message name without its package, since "d." is added here. With --encode, protoc
    // reads the text form on standard input and writes the binary form to standard output.
    std::string encode(const std::string& message, const std::string& text_format) const
    {
        return test::program_output("protoc",
                                    {"--proto_path=" + m_dir.path().string(), "--encode=d." + message,
                                     (m_dir.path() / "status.proto").string()},
                                    text_format);
    }

private:
    // Must live as long as the encoder, because every encode call reads the schema from this
    // directory.
    quarnel::test::TempDir m_dir;
};

UsageWindowEntry devin_share(std::string label, uint32_t permille, std::optional<uint64_t> reset = std::nullopt)
{
    return UsageWindowEntry{0, 0, 0, reset ? 1u : 0u, reset.value_or(0), std::move(label), permille};
}

// Members left out of a case's designated initializers stay empty and so assert that the decoder
// reported nothing for them.
struct Expected {
    std::optional<std::string> plan;
    std::vector<UsageWindowEntry> windows;
    std::optional<std::pair<uint64_t, uint64_t>> acu;
    MoneyAmount overage;
    std::vector<CreditEntry> credits;
};

QuotaSnapshot snapshot_of(const Expected& e)
{
    QuotaSnapshot snapshot;
    snapshot.plan = e.plan;
    snapshot.windows = e.windows;
    // The compute units are one pair: used and limit appear together under the presence flag or
    // not at all, which is why an answer with acu_used alone expects neither.
    if (e.acu) {
        snapshot.acu_present = 1;
        snapshot.acu_used = e.acu->first;
        snapshot.acu_limit = e.acu->second;
    }
    snapshot.overage = e.overage;
    snapshot.credits = e.credits;
    return snapshot;
}

TEST(UsageDecodeDevinStatus, ReadsPlanWindowsUnitsOverageAndCredits)
{
    struct Case {
        std::string message;
        std::string text;
        Expected expected;
    };
    // The answer gives the percentage left, so 40 left is (100 - 40) * 10 = 600 permille used; 101
    // is out of range and drops the window, and a reset of 0 means none. Of repeated values the
    // first counts, 30 before 50. Compute units round halves up, 12.5 to 13, and 1e300 is held to
    // UINT64_MAX, while negative or nan drops the pair. The outer plan_info serves when the inner
    // info has no name field; an inner name that is present but empty blocks it. Without a user
    // nothing is read.
    const Case cases[] = {
        {"Answer", "user { plan { daily_left: 40 daily_reset: 0 } }", {.windows = {devin_share("day", 600)}}},
        {"Answer", "user { plan { daily_left: 101 weekly_left: 100 weekly_reset: 1700000000 } }",
         {.windows = {devin_share("week", 0, 1700000000)}}},
        {"Answer", "user { plan { daily_left: 0 daily_reset: 1800000000 weekly_left: 25 } }",
         {.windows = {devin_share("day", 1000, 1800000000), devin_share("week", 750)}}},
        {"Answer", "user { plan { daily_left: 30 daily_left: 50 } }", {.windows = {devin_share("day", 700)}}},
        {"Answer",
         "user { email: \"a@b\" plan { info { name: \"Teams\" } acu_used: 12.5 acu_limit: 100 overage: -2500000 "
         "prompt: 0 flow: 7 flex: 3 } }",
         {.plan = "Teams", .acu = std::pair{13, 100}, .overage = {-2'500'000, Currency::Usd},
          .credits = {{"prompt", 0}, {"flow", 7}, {"flex", 3}}}},
        {"AnswerVarint", "user { plan { acu_used: 4 acu_limit: 2.5 } }", {.acu = std::pair{4, 3}}},
        {"Answer", "user { plan { acu_used: -1 acu_limit: 100 } }", {}},
        {"Answer", "user { plan { acu_used: nan acu_limit: 100 } }", {}},
        {"Answer", "user { plan { acu_used: 1e300 acu_limit: 0 } }", {.acu = std::pair{UINT64_MAX, 0}}},
        {"Answer", "user { plan { acu_used: 1 } }", {}},
        {"Answer", "user { email: \"a@b\" } plan_info { name: \"Pro\" }", {.plan = "Pro"}},
        {"Answer", "user { plan { weekly_left: 10 } } plan_info { name: \"Free\" }",
         {.plan = "Free", .windows = {devin_share("week", 900)}}},
        {"Answer", "user { plan { info { } prompt: 1 } } plan_info { name: \"Free\" }",
         {.plan = "Free", .credits = {{"prompt", 1}}}},
        {"Answer", "user { plan { info { name: \"\" } } } plan_info { name: \"Free\" }", {}},
        {"Answer", "user { plan { info { name: \"\\377\" } } }", {}},
        {"Answer", "plan_info { name: \"Pro\" }", {}},
        {"Answer", "", {}},
    };
    const DevinStatusEncoder encoder;
    for (const auto& c : cases) {
        const std::string body = encoder.encode(c.message, c.text);
        EXPECT_EQ(usage_decode_devin_status(body), snapshot_of(c.expected)) << c.message << " " << c.text;
    }
}

TEST(UsageDecodeDevinStatus, AMalformedFieldHidesTheRestOfItsMessage)
{
    const DevinStatusEncoder encoder;
    // Plan status holding the weekly window, then a field whose length runs past the end.
    std::string status = encoder.encode("PlanStatus", "weekly_left: 60");
    // Encoded protobuf fields can simply be joined, so this is one message with two good fields
    // and a bad tail. Byte 0x7a is the tag of field 15 with a length, which claims nine bytes
    // where two follow.
    const std::string cut = status + encoder.encode("PlanStatus", "prompt: 5") + "\x7a\x09xx";
    std::string user;
    // Wraps from the inside out: the plan status is field 13 of the user, and the user is field 1
    // of the answer. The outer lengths are correct, which confines the damage to the plan status.
    protobuf_write_bytes_field(user, 13, cut);
    std::string answer;
    protobuf_write_bytes_field(answer, 1, user);
    QuotaSnapshot expected;
    // Fields ahead of the damage are kept: 60 percent left gives 400 permille used, and the five
    // prompt credits remain.
    expected.windows = {devin_share("week", 400)};
    expected.credits = {{"prompt", 5}};
    EXPECT_EQ(usage_decode_devin_status(answer), expected);

    // The same damage before the fields: nothing of the plan status is seen.
    std::string early;
    // Here the false length of nine also reaches over the start of the intact status bytes, so the
    // weekly window behind it must not show up.
    protobuf_write_bytes_field(early, 13, "\x7a\x09xx" + status);
    std::string answer2;
    protobuf_write_bytes_field(answer2, 1, early);
    EXPECT_EQ(usage_decode_devin_status(answer2), QuotaSnapshot{});
    // A JSON body in place of protobuf must likewise give an empty snapshot.
    EXPECT_EQ(usage_decode_devin_status("{\"not\":\"protobuf\"}"), QuotaSnapshot{});
}

} // namespace
} // namespace quarnel::ai
