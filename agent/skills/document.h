// agent/skills/document.h: the SKILL.md shown for a skill before it is installed, kept or
// removed: the project's copy of an installed or hand-made skill, or the catalogue's bundle, with
// where the text really came from. Blocking (files, network); changes nothing on disk.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "agent/skills/choices.h"
#include "agent/skills/listing.h"
#include "platform/error.h"

namespace quarnel::agent {

struct SkillDocumentCatalog {
    SkillChoice choice;
    bool operator==(const SkillDocumentCatalog&) const = default;
};
struct SkillDocumentInstalled {
    SkillChoice choice;
    bool operator==(const SkillDocumentInstalled&) const = default;
};
struct SkillDocumentLocal {
    std::string skill;
    bool operator==(const SkillDocumentLocal&) const = default;
};
using SkillDocumentSource = std::variant<SkillDocumentCatalog, SkillDocumentInstalled, SkillDocumentLocal>;

struct SkillDocument {
    SkillDocumentSource source; // where the text came from; may differ from the one asked for
    std::string title;          // the front matter's name, else the skill
    std::string description;
    std::string text;
    // A catalogue bundle's files, each "path (N bytes)" in path order: shown before it is installed.
    std::vector<std::string> files;
    bool operator==(const SkillDocument&) const = default;
};

Result<SkillDocument> skill_document_open(SkillsContext& state, const SkillDocumentSource& source);
// The project's copy; never called for a catalogue source.
Result<SkillDocument> skill_document_local(SkillsContext& state, const SkillDocumentSource& source);
SkillDocument skill_document_from_text(SkillDocumentSource source, std::string text);
// The SKILL.md of a validated bundle, taken out of it.
std::string skill_bundle_take_skill_md(SkillBundle& bundle);

} // namespace quarnel::agent
