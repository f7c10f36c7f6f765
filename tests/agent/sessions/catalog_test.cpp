// The session catalog: summaries built from real journals (written by the journal writer), the
// scan's order, its listing stamp, rebuilds of grown journals, compaction, and ids that never
// name a path outside the directory. Catalog lines are read back by Python's json.
#include "agent/sessions/catalog.h"

#include "agent/journal/journal_writer.h"
#include "agent/sessions/catalog_text.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

ai::ChatMessage catalog_user_text(std::string text) { return {ai::Role::User, {ai::TextBlock{std::move(text)}}}; }
ai::ChatMessage catalog_answer_text(std::string text) { return {ai::Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

// A journal written the way a session writes it: meta, then each record under the one before.
void catalog_write_journal(const fs::path& journal, const std::vector<SessionRecord>& records)
{
    // Creating the journal already writes the meta record, so an entry built later counts one
    // record more than the caller passes in. The model named here is what that entry reports when
    // no Model record follows.
    JournalWriter w = session_journal_create(journal, "/work", "start-model").value();
    // w.head is read again on every pass because each append moves it. ASSERT_TRUE returns from
    // this helper only: a failed append marks the test as failed, but the calling test carries on.
    for (const SessionRecord& record : records)
        ASSERT_TRUE(session_journal_append_record(w, w.head, record).has_value());
    // The builder and the scan are given paths, not this writer, so the records have to be in the
    // file before the helper returns.
    ASSERT_TRUE(session_log_flush(w).has_value());
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as which
// sessions were found.
std::vector<std::string> catalog_ids_of(const std::vector<CatalogEntry>& entries)
{
    std::vector<std::string> ids;
    for (const CatalogEntry& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

// Lets the directory's modification time age past the scan's settling time.
void catalog_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

TEST(CatalogText, TitleLinesAndShortening)
{
    // The limit counts characters, not bytes, and the ellipsis comes on top of it: three two-byte
    // é with a limit of 2 give two é and an ellipsis, 53 a's at 52 give 52 and an ellipsis, and
    // exactly 52 stay as they are. Lines with nothing left after stripping are passed over, so a
    // marker alone on its line yields the next line. Bold stars go only when they belong to a
    // marker.
    const struct {
        std::string text;
        size_t chars;
        std::string shown;
    } cases[] = {
        {"\n  \n> > **[!Recap] \u2014 : fix the parser\nmore", 52, "fix the parser"},
        {"[!context]\t- plan it", 52, "plan it"},
        {std::string(53, 'a'), 52, std::string(52, 'a') + "\u2026"},
        {std::string(52, 'a'), 52, std::string(52, 'a')},
        {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},
        {"   ", 52, ""},
        {"**[!recap]** — closing stars go with the marker", 52, "closing stars go with the marker"},
        {"**bold without a marker**", 52, "**bold without a marker**"},
        {"[!context]\nthe next line is tried", 52, "the next line is tried"},
        {"  >> quoted words\n", 52, "quoted words"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_shorten_line(c.text, c.chars), c.shown) << c.text;
    // A star without a marker is kept, while a marker with nothing behind it leaves an empty
    // string. The upper-case spelling, beside "Recap" and "recap" above, shows that letter case
    // does not matter.
    EXPECT_EQ(title_marker_strip("*"), "*");
    EXPECT_EQ(title_marker_strip("[!RECAP]"), "");
    EXPECT_EQ(title_marker_strip("plain"), "plain");
}

TEST(CatalogText, PersonWordsLeaveAttachedPathsOut)
{
    // The two fields play different parts: path is what gets looked for in the text and cut out,
    // name is what the placeholder shows.
    ai::ImageBlock image;
    image.name = "shot.png";
    image.path = "/tmp/shot.png";
    // The parameter type is spelled out so that the braced lists below can mix text and image
    // blocks; an auto parameter could not be deduced from them.
    const auto words = [&](std::vector<ai::ContentBlock> blocks) { return user_message_display_text(blocks); };
    const DisplayText between = words({ai::TextBlock{"look at @/tmp/shot.png please"}, image});
    // One of the two blanks around the mention goes with it, so the remaining words are parted by
    // a single space.
    EXPECT_EQ(between.text, "look at please");
    EXPECT_FALSE(between.secondary);
    // Both mentions go although neither has an @. The tab after the first goes with it, while the
    // space before the last one stays, hence the trailing blank.
    EXPECT_EQ(words({ai::TextBlock{"/tmp/shot.png\tfirst, then /tmp/shot.png"}, image}).text, "first, then ");
    // With the mention and its blank removed no typed words are left, so the placeholder takes
    // their place and secondary is set to tell it from a person's own text.
    const DisplayText only = words({image, ai::TextBlock{"@/tmp/shot.png "}});
    EXPECT_EQ(only.text, "[attachment shot.png]");
    EXPECT_TRUE(only.secondary);
    EXPECT_EQ(words({image}).text, "[attachment shot.png]");
}

TEST(CatalogEntryBuild, TitleQuestionAnswerModelAndCounts)
{
    test::TempDir dir;
    const fs::path journal = dir.path() / "100.jsonl";
    // Each record feeds a different field: the note must be skipped for the title, the t's are the
    // first real question, the q's the newest one, and the Model record must override the model
    // the journal started with.
    catalog_write_journal(journal, {session_record_message(catalog_user_text("<note from=\"quarnel\">queued</note>")),
                            session_record_message(catalog_user_text(std::string(53, 't'))),
                            session_record_message(catalog_answer_text("first answer")),
                            session_record_make(SessionRecordKind::Model, ModelRecord{"later-model"}),
                            session_record_message(catalog_user_text(std::string(300, 'q'))),
                            session_record_message(catalog_answer_text("the newest answer"))});
    const std::optional<BuiltCatalogEntry> built = session_catalog_entry_build(journal);
    ASSERT_TRUE(built);
    const CatalogEntry& entry = built->entry;
    EXPECT_EQ(entry.id, "100");
    EXPECT_EQ(entry.path, journal);
    EXPECT_EQ(entry.title, std::string(52, 't') + "\u2026") << "a note alone is no title";
    // The question has a longer limit than the title: the 300 q's are cut to 160 plus an ellipsis,
    // where the title stops at 52.
    EXPECT_EQ(entry.asked, std::string(160, 'q') + "\u2026");
    EXPECT_EQ(entry.answered, "the newest answer");
    EXPECT_EQ(entry.model, "later-model");
    // The note still counts as a request: note, t's and q's make three user messages.
    EXPECT_EQ(entry.requests, 3u);
    // The six records passed in plus the meta record.
    EXPECT_EQ(entry.records, 7u);
    EXPECT_FALSE(entry.summarized);
    EXPECT_NE(entry.last, 0u);
    // The size is handed back beside the entry, not inside it. It goes into the catalog line,
    // where a later scan can compare it with the journal to see whether the summary is stale.
    EXPECT_EQ(built->size, fs::file_size(journal));

    // The written line reads back as the same entry, and Python reads its keys in order.
    std::string line;
    // The time of use is an argument of its own, so the built entry does not hold it and the
    // expected copy needs 77 set before the two are compared.
    session_catalog_entry_write(entry, built->size, 77, line);
    CatalogEntry expected = entry;
    expected.used = 77;
    EXPECT_EQ(session_catalog_entry_read(line, "100", dir.path()), expected);
    // Python's dicts keep the order in which keys were read, so list(r) gives the order in the
    // line itself. The path is not among the keys; reading derives it from the id and the
    // directory.
    const test::ProgramOutput keys =
        test::run_python("import json,sys; r=json.loads(sys.stdin.read()); print(list(r), r['used'])", line);
    EXPECT_EQ(keys.out, "['id', 'size', 'used', 'records', 'title', 'requests', 'summarized', 'asked', 'answered', "
                        "'model', 'last'] 77\n")
        << keys.err;
}

TEST(CatalogEntryBuild, ACompactionCountsItsSnapshotAndTheModelFallsBackToTheStart)
{
    test::TempDir dir;
    const fs::path journal = dir.path() / "200.jsonl";
    CompactSnapshot snapshot;
    // As the compaction writes it: summary, todo, goal and schedules, then the messages kept.
    snapshot.entries = {session_record_make(SessionRecordKind::Summary, SummaryRecord{"the story so far"}),
                        session_record_make(SessionRecordKind::Todo, StateRecord{"[]"}),
                        session_record_make(SessionRecordKind::Goal, StateRecord{"null"}),
                        session_record_make(SessionRecordKind::Schedule, StateRecord{"[]"}),
                        session_record_message(catalog_user_text("old question")),
                        session_record_message(catalog_answer_text("old answer"))};
    // The compaction restarts the count from its snapshot: "before" is no longer counted, which
    // leaves "old question" and "after" as the two requests. The title still comes from "before",
    // although the snapshot does not hold that message.
    catalog_write_journal(journal, {session_record_message(catalog_user_text("before")),
                            session_record_make(SessionRecordKind::Compact, snapshot),
                            session_record_message(catalog_user_text("after"))});
    const std::optional<BuiltCatalogEntry> built = session_catalog_entry_build(journal);
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->entry.summarized);
    EXPECT_EQ(built->entry.requests, 2u) << "the snapshot's question and the one after it";
    EXPECT_EQ(built->entry.asked, "after");
    // No answer follows the compaction, so the newest one is found among the snapshot's own
    // messages.
    EXPECT_EQ(built->entry.answered, "old answer");
    EXPECT_EQ(built->entry.model, "start-model");
    EXPECT_EQ(built->entry.title, "before");
}

// An answer journaled in pieces as it was shown (a run killed while it streamed) is listed whole,
// as the session resumes it; an earlier answer before it stays out of it.
TEST(CatalogEntryBuild, AnAnswerShownInPiecesIsListedWhole)
{
    test::TempDir dir;
    const fs::path journal = dir.path() / "300.jsonl";
    std::vector<SessionRecord> records = {session_record_message(catalog_user_text("first")),
                                          session_record_message(catalog_answer_text("an earlier answer")),
                                          session_record_message(catalog_user_text("tell me")),
                                          session_record_message(catalog_answer_text("alpha beta"))};
    for (const char* piece : {" gamma", " delta"}) {
        SessionRecord record = session_record_message(catalog_answer_text(piece));
        // The flag joins the piece to the answer before it. Without it the piece would be a
        // message of its own, and the entry, which shows the newest answer, would list " delta"
        // alone. Pieces are joined with no separator, so each brings its own leading space.
        record.continues = true;
        records.push_back(std::move(record));
    }
    catalog_write_journal(journal, records);
    const std::optional<BuiltCatalogEntry> built = session_catalog_entry_build(journal);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->entry.answered, "alpha beta gamma delta");
    EXPECT_EQ(built->entry.asked, "tell me");
    // Pieces belong to the assistant and add nothing to the count, which stays at the two
    // questions.
    EXPECT_EQ(built->entry.requests, 2u);
}

TEST(CatalogEntryRead, WrongTypesGiveNone)
{
    test::TempDir dir;
    // A known key with a value of the wrong type refuses the whole line instead of falling back to
    // a default: a number as title, a string as count, a number as flag. A line that is valid JSON
    // but not an object is refused too.
    EXPECT_FALSE(session_catalog_entry_read(R"({"id":"a","title":7})", "a", dir.path()));
    EXPECT_FALSE(session_catalog_entry_read(R"({"id":"a","requests":"2"})", "a", dir.path()));
    EXPECT_FALSE(session_catalog_entry_read(R"({"id":"a","summarized":1})", "a", dir.path()));
    EXPECT_FALSE(session_catalog_entry_read("[1]", "a", dir.path()));
    // Missing keys and unknown ones are accepted. The id in the line does not decide the entry:
    // "other" gives way to the id passed in, and the path is built from that same id.
    const std::optional<CatalogEntry> sparse = session_catalog_entry_read(R"({"id":"other","x":[1]})", "a", dir.path());
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->id, "a");
    EXPECT_EQ(sparse->path, dir.path() / "a.jsonl");
}

TEST(CatalogScan, NewestUseFirstTiesByIdAndEmptySessionsOnRequest)
{
    test::TempDir dir;
    for (const char* id : {"a", "b", "c"})
        catalog_write_journal(dir.path() / (std::string(id) + ".jsonl"), {session_record_message(catalog_user_text(id))});
    // Opening the stream is what creates the file; nothing is written, so this journal has zero
    // bytes.
    std::ofstream(dir.path() / "empty.jsonl").flush();
    // The session c has two lines, and the later one has the smaller use. The greater value must
    // win whatever the order of the lines, or c would drop from first place to last.
    std::ofstream(dir.path() / "catalog") << "{\"id\":\"a\",\"used\":4000000000000}\n"
                                             "{\"id\":\"b\",\"used\":4000000000000}\n"
                                             "{\"id\":\"c\",\"used\":4100000000000}\n"
                                             "{\"id\":\"empty\",\"used\":4200000000000}\n"
                                             "{\"id\":\"c\",\"used\":50}\n";
    // a and b share the same use, and the tie puts the greater id first. The empty session is left
    // out although its use is the highest.
    EXPECT_EQ(catalog_ids_of(session_catalog_scan(dir.path(), 51, false)), (std::vector<std::string>{"c", "b", "a"}));
    // The limit is applied after sorting: the two places go to the two most recent uses, now with
    // the empty session among them.
    EXPECT_EQ(catalog_ids_of(session_catalog_scan(dir.path(), 2, true)), (std::vector<std::string>{"empty", "c"}));
    // The latest session may be an empty one, unlike in a scan that leaves them out.
    EXPECT_EQ(session_catalog_latest(dir.path()), dir.path() / "empty.jsonl");
    const std::vector<CatalogEntry> one = session_catalog_scan(dir.path(), 1, false);
    ASSERT_EQ(one.size(), 1u);
    // The catalog lines held no question, so this text was read from the journal, while the use
    // still came from the line.
    EXPECT_EQ(one[0].asked, "c");
    EXPECT_EQ(one[0].used, 4100000000000u);
}

// The newest session is named from its summary line's use even when the journal has grown since
// the line was written (a continued session): its path is the same, and summarising the journal
// again would cost a read of it; the list, which shows the summary, still rebuilds it.
TEST(CatalogScan, TheLatestSessionOfAStaleSummaryLineIsNotSummarisedAgain)
{
    test::TempDir dir;
    for (const char* id : {"a", "b"})
        catalog_write_journal(dir.path() / (std::string(id) + ".jsonl"), {session_record_message(catalog_user_text(id))});
    // A size of 1 matches neither journal, which makes both lines stale. The "old" titles differ
    // from what the journals say, so a rebuild can be recognised by its title.
    std::ofstream(dir.path() / "catalog") << "{\"id\":\"a\",\"size\":1,\"used\":4000000000000,\"records\":1,\"title\":\"old a\"}\n"
                                             "{\"id\":\"b\",\"size\":1,\"used\":4100000000000,\"records\":1,\"title\":\"old b\"}\n";
    catalog_settle();
    EXPECT_EQ(session_catalog_latest(dir.path()), dir.path() / "b.jsonl");
    const std::string after_latest = test::read_file(dir.path() / "catalog");
    // Only a summary rebuilt from the journal would hold exactly "b" as its title; the stale
    // line's "old b" does not match this search.
    EXPECT_EQ(after_latest.find("\"title\":\"b\""), std::string::npos) << after_latest;
    // A journal gone since its line was written is passed over.
    fs::remove(dir.path() / "b.jsonl");
    EXPECT_EQ(session_catalog_latest(dir.path()), dir.path() / "a.jsonl");
    // The list needs current summaries, so a is rebuilt and shows "a" in place of "old a". The
    // line for b, whose journal was removed, gives no entry.
    const std::vector<CatalogEntry> listed = session_catalog_scan(dir.path(), 51, false);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "a");
}

TEST(CatalogScan, AnEmptyDirectoryIsStampedOnceItsTimeHasSettled)
{
    test::TempDir dir;
    const fs::path sessions = dir.path() / "s";
    fs::create_directory(sessions);
    // The stamp is written only once the directory's time has settled. Scanned straight after its
    // creation, the directory could be left without the stamp line checked below.
    catalog_settle();
    EXPECT_TRUE(session_catalog_scan(sessions, 51, false).empty());
    const std::string catalog = test::read_file(sessions / "catalog");
    EXPECT_TRUE(catalog.starts_with("{\"listed\":")) << catalog;
    // With no sessions the stamp is the whole catalog.
    EXPECT_EQ(std::count(catalog.begin(), catalog.end(), '\n'), 1);
    // The stamp matches: a second scan lists nothing and writes nothing.
    EXPECT_TRUE(session_catalog_scan(sessions, 51, false).empty());
    EXPECT_EQ(test::read_file(sessions / "catalog"), catalog);
    // A directory that does not exist gives no session, and asking for one must not create it.
    EXPECT_FALSE(session_catalog_latest(dir.path() / "never-made"));
    EXPECT_FALSE(fs::exists(dir.path() / "never-made"));
}

TEST(CatalogScan, AGrownJournalIsSummarisedAgain)
{
    test::TempDir dir;
    const fs::path journal = dir.path() / "300.jsonl";
    // The writer is kept open here, in place of the helper, so that the same journal can grow
    // between two scans.
    JournalWriter w = session_journal_create(journal, "/work", "m").value();
    ASSERT_TRUE(session_journal_append_record(w, w.head, session_record_message(catalog_user_text("first"))));
    ASSERT_TRUE(session_log_flush(w));
    catalog_settle();
    // at(0) throws on an empty list, which fails the test instead of reading past the end.
    ASSERT_EQ(session_catalog_scan(dir.path(), 51, false).at(0).asked, "first");
    // Appending to an existing file leaves the directory's modification time alone, so a matching
    // listing stamp is no proof that the summaries are current; the growth has to be noticed from
    // the journal itself.
    ASSERT_TRUE(session_journal_append_record(w, w.head, session_record_message(catalog_user_text("second"))));
    ASSERT_TRUE(session_log_flush(w));
    EXPECT_EQ(session_catalog_scan(dir.path(), 51, false).at(0).asked, "second");
    // The new summary must also reach the catalog file, not just the returned list.
    const std::string catalog = test::read_file(dir.path() / "catalog");
    EXPECT_NE(catalog.find("\"asked\":\"second\""), std::string::npos) << catalog;
}

TEST(CatalogScan, ALongCatalogIsCompactedToOneLinePerSession)
{
    test::TempDir dir;
    std::string lines;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "s" + std::to_string(100 + i);
        catalog_write_journal(dir.path() / (id + ".jsonl"), {session_record_message(catalog_user_text(id))});
        // Four lines for each of 40 sessions plus the malformed one make 161 lines, far more than
        // the one per session that should remain.
        for (int k = 0; k < 4; ++k)
            lines += "{\"id\":\"" + id + "\",\"used\":" + std::to_string(1000 + k) + "}\n";
    }
    std::ofstream(dir.path() / "catalog") << lines << "not json\n";
    catalog_settle();
    EXPECT_EQ(session_catalog_scan(dir.path(), 51, false).size(), 40u);
    // 41 lines are the stamp and 40 sessions, and 40 distinct ids among the last 40 rule out
    // repeats. The input lines had no size, so finding one in each shows that they were rebuilt. A
    // surviving "not json" would make json.loads fail.
    const test::ProgramOutput check =
        test::run_python("import json,sys\nrs=[json.loads(l) for l in sys.stdin]\n"
                         "print(list(rs[0]), len(rs), len({r['id'] for r in rs[1:]}), all('size' in r for r in rs[1:]))",
                         test::read_file(dir.path() / "catalog"));
    EXPECT_EQ(check.out, "['listed'] 41 40 True\n") << check.err;
}

TEST(CatalogScan, IdsNameJournalsBesideTheCatalogOnly)
{
    test::TempDir dir;
    const fs::path sessions = dir.path() / "s";
    fs::create_directories(sessions / "sub");
    // The outside and nested journals really exist, so their absence from the result comes from
    // how the ids are handled and not from a file that could not be found.
    catalog_write_journal(dir.path() / "outside.jsonl", {session_record_message(catalog_user_text("outside"))});
    catalog_write_journal(sessions / "sub" / "x.jsonl", {session_record_message(catalog_user_text("nested"))});
    catalog_write_journal(sessions / "ok.jsonl", {session_record_message(catalog_user_text("ok"))});
    // The link has a journal's name and lies in the right directory, but leads out of it, so it
    // must not be listed.
    fs::create_symlink(dir.path() / "outside.jsonl", sessions / "alias.jsonl");
    catalog_settle();
    // The last id is written with a JSON escape for k and decodes to "ok". It names the session
    // already in the directory and must not produce a second entry.
    std::ofstream(sessions / "catalog") << "{\"id\":\"../outside\",\"size\":1,\"used\":900}\n"
                                           "{\"id\":\"sub/x\",\"used\":800}\n"
                                           "{\"id\":\"alias\",\"used\":800}\n"
                                           "{\"id\":\"o\\u006b\",\"used\":999}\n";
    EXPECT_EQ(catalog_ids_of(session_catalog_scan(sessions, 51, true)), (std::vector<std::string>{"ok"}));
}

} // namespace
} // namespace quarnel::agent
