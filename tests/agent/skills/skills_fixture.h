// tests/agent/skills/skills_fixture.h: small temp projects for the skills tests: files written
// under a skill, a catalogue skill written as the store writes one (with its provenance file),
// and bundle answers as the catalogue gives them.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/skills/provenance.h"
#include "tests/support/answer_host.h"

namespace quarnel::test::skills {

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using Files = std::map<std::filesystem::path, std::string>;

// The skill's files and the provenance file that records them.
inline void write_catalog_skill(const std::filesystem::path& dir, const std::string& source, const std::string& skill,
                                const Files& files)
{
    for (const auto& [rel, content] : files)
        write_file(dir / rel, content);
    write_file(dir / ".quarnel-skill.tsv", agent::skill_provenance_text(source, skill, files));
}

inline std::string skill_md(const std::string& name, const std::string& description)
{
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n\nDo the thing.\n";
}

// The catalogue's bundle answer for the files, in the given order.
inline std::string bundle_body(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string body = "{\"files\":[";
    for (size_t i = 0; i < files.size(); ++i)
        body += std::string(i ? "," : "") + "{\"path\":" + json_quote(files[i].first) +
                ",\"content\":" + json_quote(files[i].second) + "}";
    return body + "]}";
}

} // namespace quarnel::test::skills
