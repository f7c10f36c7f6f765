// Signed records read back with the reader's tolerance: counts of a wrong form read as 0, the
// subject decided by `of` and `id`, and a usage object that must be well formed.
#include "agent/journal/signature.h"
#include "agent/journal/signature_check.h"
#include "agent/journal/state_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quarnel::agent {
namespace {

// Wraps a `signed` object in a journal line, parses the line, and hands the record to
// `session_record_signature` for a `TurnSignature`, so most tests here go the same way a stored
// line does. A refusal by the line parser comes back as an error the test can expect. The tests
// then pin down which bad values are softened to a default and which refuse the line. The last
// test leaves the line out: it runs the reading and the check directly on the same text and
// compares their outcomes.
JournalLineResult<TurnSignature> signature_read_object(const std::string& object)
{
    // The object is pasted in unescaped, so broken JSON in a test value breaks the whole line and
    // shows up as a parse error here.
    auto record = session_parse_journal_line(R"({"id":1,"kind":"signed","signed":)" + object + "}");
    if (!record)
        return std::unexpected(record.error());
    // `value()` throws if the outer result is empty, so a record that parsed but yields no
    // signature ends the test instead of passing as an ordinary refusal.
    return session_record_signature(*record).value();
}

TEST(SignatureRead, SubjectFromOfAndId)
{
    EXPECT_EQ(signature_read_object(R"({"id":"t1","of":"turn"})")->subject, SignatureSubject::Turn);
    // The subject must not depend on key order, so the same pair is read with `of` before `id` and
    // after it.
    const auto before = signature_read_object(R"({"of":"task","id":"t1"})");
    EXPECT_EQ(before->subject, SignatureSubject::Task);
    EXPECT_EQ(before->task_id, "t1");
    const auto after = signature_read_object(R"({"id":"t2","of":"task"})");
    EXPECT_EQ(after->subject, SignatureSubject::Task);
    EXPECT_EQ(after->task_id, "t2");
    // An `id` with no `of` is enough to make the subject a task.
    EXPECT_EQ(signature_read_object(R"({"id":"t3"})")->subject, SignatureSubject::Task);
    EXPECT_EQ(signature_read_object(R"({"of":"fold"})")->subject, SignatureSubject::Fold);
    // Words of `of` match by exact case. An unmatched word falls back to Turn and does not fail
    // the line.
    EXPECT_EQ(signature_read_object(R"({"of":"Advisor"})")->subject, SignatureSubject::Turn);
}

TEST(SignatureRead, CountsAreTolerant)
{
    // One wrong form per count: a fraction, null, a negative, a string, an array, an object, and a
    // number of twenty digits, past the uint64_t limit of 18446744073709551615. The valid
    // `cache_read` comes after them to show that skipping a wrong value leaves the reader at the
    // next key.
    const auto read = signature_read_object(
        R"({"input":12.5,"output":null,"ms":-3,"thinking":"x","requests":[1],"edits":{"a":1},)"
        R"("refused":99999999999999999999,"cache_read":4,"calls":{"shell":3,"read":-1,"w\u0041":2.5}})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->input, 0u);
    EXPECT_EQ(read->output, 0u);
    EXPECT_EQ(read->duration_ms, 0u);
    EXPECT_EQ(read->thinking, 0u);
    EXPECT_EQ(read->requests, 0u);
    EXPECT_EQ(read->edits, 0u);
    EXPECT_EQ(read->refused, 0u);
    EXPECT_EQ(read->cache_read, 4u);
    // Tool names are the keys' bytes as written.
    EXPECT_EQ(read->calls, (std::vector<std::pair<std::string, uint64_t>>{{"shell", 3}, {"read", 0}, {"w\\u0041", 0}}));
}

TEST(SignatureRead, StopByAndRequest)
{
    EXPECT_EQ(signature_read_object(R"({"stop":"cancelled"})")->stop, ai::StopReason::Cancelled);
    EXPECT_EQ(signature_read_object(R"({"stop":"other"})")->stop, ai::StopReason::Other);
    // An unknown word reads as Other, the same as a written "other", while a missing `stop` stays
    // nullopt, so the two cases can be told apart.
    EXPECT_EQ(signature_read_object(R"({"stop":"later"})")->stop, ai::StopReason::Other);
    EXPECT_EQ(signature_read_object(R"({})")->stop, std::nullopt);

    // Missing members of a `by` entry take defaults: an empty model, false flags. An unknown
    // effort such as "huge" becomes nullopt and keeps its entry.
    const auto by = signature_read_object(R"({"by":[{"fallback":true},{"model":"m","effort":"huge","limits":true}]})");
    ASSERT_TRUE(by);
    EXPECT_EQ(by->models, (std::vector<SignatureModel>{{"", true, false, std::nullopt}, {"m", false, true, std::nullopt}}));

    // Inside `request` a negative number reads as 0 and an unknown key is skipped whatever its
    // type, so `cr` and `zz` leave no mark on the expected usage.
    const auto request = signature_read_object(R"({"request":{"in":5,"cache_write_1h":5,"cr":-2,"cost":7,"zz":"q"}})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request, (ai::Usage{.input = 5, .cache_write_1h = 5, .cost = 7}));
    // `cw1h` is a second spelling of `cache_write_1h` and fills the same field.
    EXPECT_EQ(signature_read_object(R"({"request":{"cw1h":3}})")->request->cache_write_1h, 3u);

    // These forms fail the line. Note the contrast with the counts: "x" for `thinking` reads as 0,
    // but "5" inside `request` is refused.
    for (const char* bad : {R"({"request":{"in":"5"}})", R"({"request":[]})", R"({"by":{}})", R"({"by":[1]})",
                            R"({"calls":[]})", R"({"about":1})", R"({"cost_partial":1})", R"([])"})
        EXPECT_FALSE(signature_read_object(bad)) << bad;
}

// The line reader only checks a `signed` value, building nothing: the check must refuse exactly
// what the reading refuses, with the same words, and stop where it stops.
// Every field is found by its key as written and with an escape in it (decoded first); a key one
// byte away from a field's, of the same length, names none.
TEST(SignatureRead, EachFieldsKeyPlainEscapedAndNearlySpelled)
{
    struct Field {
        std::string_view key;
        std::string_view value;
    };
    // Each value has to read differently from an empty object, or the comparisons below could not
    // tell a found key from a missed one. A new field needs a row here with such a value.
    const Field fields[] = {
        {"ms", "7"}, {"input", "7"}, {"output", "7"}, {"thinking", "7"}, {"requests", "7"}, {"cache_read", "7"},
        {"cache_write", "7"}, {"wait_ms", "7"}, {"cleared_uses", "7"}, {"cleared_tokens", "7"}, {"cleared_calls", "7"},
        {"edits", "7"}, {"refused", "7"}, {"of", R"("fold")"}, {"id", R"("t1")"}, {"by", R"([{"model":"m"}])"},
        {"request", R"({"in":3})"}, {"cost", "7"}, {"cost_partial", "true"}, {"about", R"("why")"},
        {"stop", R"("cancelled")"}, {"calls", R"({"read":2})"},
    };
    const auto read = [](const std::string& key, std::string_view value) {
        return signature_read_object("{\"" + key + "\":" + std::string(value) + "}");
    };
    const auto nothing = signature_read_object("{}");
    ASSERT_TRUE(nothing);
    for (const Field& field : fields) {
        const std::string key(field.key);
        const auto plain = read(key, field.value);
        ASSERT_TRUE(plain) << key << ": " << plain.error();
        // Without this, the escaped key could match the plain one simply because both were
        // ignored.
        EXPECT_NE(*plain, *nothing) << key;
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(key.back()));
        const auto escaped = read(key.substr(0, key.size() - 1) + escape, field.value);
        ASSERT_TRUE(escaped) << key << ": " << escaped.error();
        EXPECT_EQ(*escaped, *plain) << key;
        for (size_t at = 0; at < key.size(); ++at) {
            std::string near = key;
            // Swaps one byte at a time, so "ms" is tried as "xs" and "mx". The `y` covers a byte
            // that is already `x`, which would otherwise leave the key unchanged.
            near[at] = near[at] == 'x' ? 'y' : 'x';
            const auto missed = read(near, field.value);
            ASSERT_TRUE(missed) << near << ": " << missed.error();
            EXPECT_EQ(*missed, *nothing) << near;
        }
    }
}

TEST(SignatureRead, TheCheckRefusesWhatTheReadingRefuses)
{
    // A mix of whole values, tolerated oddities, bad escapes, wrong types and cut-off text. The
    // test does not say which ones fail, just that both functions agree, so a rule changed in one
    // must be changed in the other.
    const char* values[] = {
        R"({"of":"turn","by":[{"model":"test-model@openai","effort":"high"}],"ms":2400,"input":12,"output":5})",
        R"({"of":"task","id":"t\u00e9","about":"a \"quoted\" line","stop":"cancelled","calls":{"read":2}})",
        R"({"by":[{"model":"m\u0041","fallback":true,"limits":false,"x":[1,{"y":2}]}],"request":{"in":1,"ws":2}})",
        R"({"input":12.5,"output":null,"thinking":"x","edits":{"a":1},"zz":{"deep":[1,2,3]}})",
        R"({"by":[{"model":"bad \x escape"}]})",
        R"({"by":[{"effort":"\uZZZZ"}]})",
        R"({"about":"\ud800 alone"})",
        R"({"id":"\q"})",
        R"({"stop":7})",
        R"({"of":["turn"]})",
        R"({"by":[{"fallback":"yes"}]})",
        R"({"by":[1]})",
        R"({"calls":{"read":"two","bash":{"bad":}}})",
        R"({"request":{"in":"5"}})",
        R"({"cost_partial":1})",
        R"({"ms":1,)",
        R"({"by":[{"model":"cut)",
        R"([])",
    };
    for (const char* value : values) {
        // Each function moves its reader along, so both need their own reader over the same text.
        json::JsonReader reading(value);
        json::JsonReader checking(value);
        const JournalLineResult<TurnSignature> read = turn_signature_read_json(reading);
        const JournalLineResult<void> checked = turn_signature_check_json(checking);
        // Must stop the loop on a mismatch, because the next lines take `error()` from both
        // results on the strength of one.
        ASSERT_EQ(checked.has_value(), read.has_value()) << value;
        if (!read)
            EXPECT_EQ(checked.error(), read.error()) << value;
        else
            EXPECT_EQ(checking.position(), reading.position()) << value;
    }
}

} // namespace
} // namespace quarnel::agent
