// tests/tools/books/book_fixture.h: a books configuration directory with libraries that the real
// sqlite3 program writes, in the schema the online library's tooling uses.
#pragma once

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::tools::books::test {

namespace fs = std::filesystem;

// The error text of a result, or "no error".
std::string error_of(const auto& result) { return result ? std::string("no error") : result.error().message(); }

inline constexpr std::string_view LIBRARY_SCHEMA = R"SQL(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE documents(rowid_ INTEGER PRIMARY KEY, document_id TEXT, title TEXT, metadata TEXT, deleted INTEGER DEFAULT 0);
CREATE TABLE chunks(id INTEGER PRIMARY KEY, source_id TEXT, document_rowid INTEGER, build_id TEXT, section_id TEXT,
  ordinal INTEGER, kind TEXT, flags TEXT, heading_text TEXT, heading_path TEXT, "text" TEXT, char_start INTEGER,
  char_end INTEGER, idents TEXT, content_hash BLOB, alive INTEGER);
)SQL";

// Runs sqlite3 on the database with the script on its standard input.
inline quarnel::test::ProgramOutput sqlite(const fs::path& db, const std::string& script)
{
    quarnel::test::ProgramRun run;
    run.args = {"sqlite3", "-bail", db.string()};
    run.stdin_text = script;
    return quarnel::test::run_program("/usr/bin/env", run);
}

class BooksDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = fs::canonical(tmp.path());
        project = config / "project";
        fs::create_directories(project / ".git");
    }
    // A library on the shelf, made from the schema and the rows.
    fs::path library(const std::string& name, const std::string& rows, const std::string& pragmas = "")
    {
        const fs::path dir = config / "shelf" / name;
        fs::create_directories(dir);
        const fs::path db = dir / "library.sqlite";
        const quarnel::test::ProgramOutput made = sqlite(db, pragmas + std::string(LIBRARY_SCHEMA) + rows);
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return db;
    }
    void books_toml(const std::string& books, const std::string& extra = "")
    {
        std::ofstream(config / "books.toml") << "# books\n" << extra << "\n[[project]]\npath = \"" << project.string()
                                             << "\"\nserver = \"pendrax\"\nbooks = \"" << books << "\"\n";
    }

    quarnel::test::TempDir tmp;
    fs::path config;
    fs::path project;
};

} // namespace quarnel::tools::books::test
