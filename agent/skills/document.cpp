// agent/skills/document.cpp: the SKILL.md of a catalogue, installed or local skill.
#include "agent/skills/document.h"

#include "agent/skills/checks.h"
#include "agent/skills/provenance.h"
#include "state/lang/lang.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

Error source_invalid() { return Error::invalid(skills_text("Invalid skill document source")); }

std::string_view skill_of(const SkillDocumentSource& source)
{
    if (const auto* catalog = std::get_if<SkillDocumentCatalog>(&source))
        return catalog->choice.skill;
    if (const auto* installed = std::get_if<SkillDocumentInstalled>(&source))
        return installed->choice.skill;
    return std::get<SkillDocumentLocal>(source).skill;
}

} // namespace

std::string skill_bundle_take_skill_md(SkillBundle& bundle)
{
    // Extracting the node moves the text out without a copy and leaves the bundle without its
    // SKILL.md, so whatever needs the full bundle, such as its digest, must run before. A bundle
    // lacking the file gives an empty text.
    auto node = bundle.extract("SKILL.md");
    return node ? std::move(node.mapped()) : std::string();
}

SkillDocument skill_document_from_text(SkillDocumentSource source, std::string text)
{
    SkillHeadFields fields = skill_front_matter_head(text, true);
    // Copied before `source` is moved below, since skill_of returns a view into it.
    std::string title = fields.name.empty() ? std::string(skill_of(source)) : std::move(fields.name);
    return {std::move(source), std::move(title), std::move(fields.description), std::move(text)};
}

Result<SkillDocument> skill_document_local(SkillsContext& state, const SkillDocumentSource& source)
{
    const fs::path dir = skills_dir_of(state) / std::string(skill_of(source));
    const fs::path path = dir / "SKILL.md";
    std::string text = QUARNEL_TRY(skill_file_read_bounded(path));
    if (!text::utf8_is_valid(text))
        return std::unexpected(skill_change_refused(path, "invalid UTF-8 in SKILL.md"));
    SkillDocumentSource found = source;
    if (const auto* installed = std::get_if<SkillDocumentInstalled>(&source)) {
        // The text just read is passed in, so the digest is checked on the very bytes that will be
        // shown, not on a second read that could differ.
        auto provenance = skill_provenance_verify(dir, text);
        // A copy that no longer verifies is still shown, but as a local skill. A copy that
        // verifies for another repository or skill is an error instead, since the picked entry is
        // out of date.
        if (!provenance)
            found = SkillDocumentLocal{installed->choice.skill};
        else if (provenance->source != installed->choice.source || provenance->skill != installed->choice.skill)
            return std::unexpected(Error::invalid(state::fill_placeholders(
                skills_text("{}: skill provenance changed; refresh the catalog"), {dir.string()})));
    }
    return skill_document_from_text(std::move(found), std::move(text));
}

Result<SkillDocument> skill_document_open(SkillsContext& state, const SkillDocumentSource& source)
{
    if (const auto* catalog = std::get_if<SkillDocumentCatalog>(&source)) {
        const SkillChoice& choice = catalog->choice;
        if (!skill_choice_valid(choice))
            return std::unexpected(source_invalid());
        const fs::path dir = skills_dir_of(state) / choice.skill;
        // An untouched installed copy of the same choice is shown without the network. Any failed
        // verification, including a missing directory, just leads on to the fetch.
        // skill_document_local verifies again, so a file changed in between turns the source into
        // a local one.
        if (auto provenance = skill_provenance_verify(dir);
            provenance && provenance->source == choice.source && provenance->skill == choice.skill)
            return skill_document_local(state, SkillDocumentInstalled{choice});
        const std::string base = QUARNEL_TRY(skills_catalog_base_url(state.base_override));
        std::vector<SkillBundleFile> files = QUARNEL_TRY(skills_catalog_fetch_bundle(base, choice.source, choice.skill));
        SkillBundle bundle = QUARNEL_TRY(skill_bundle_validate(std::move(files)));
        std::vector<std::string> listed;
        for (const auto& [path, content] : bundle)
            listed.push_back(text::utf8_lossy(path.generic_string()) + " (" + std::to_string(content.size()) + " bytes)");
        // The list above and this digest are taken while the bundle still holds SKILL.md, which
        // the next line removes. Only a bundle that passed validation gets its digest recorded.
        skill_bundle_shown(state, choice, skill_bundle_digest(choice.source, choice.skill, bundle));
        SkillDocument document = skill_document_from_text(source, skill_bundle_take_skill_md(bundle));
        document.files = std::move(listed);
        return document;
    }
    if (const auto* installed = std::get_if<SkillDocumentInstalled>(&source)) {
        if (!skill_choice_valid(installed->choice))
            return std::unexpected(source_invalid());
        return skill_document_local(state, source);
    }
    // A local name is joined into a path, so it is checked as a plain directory name: ".." fails
    // because it is all dots, and "a/b" because of the slash.
    if (!skill_dir_name_valid(std::get<SkillDocumentLocal>(source).skill))
        return std::unexpected(source_invalid());
    return skill_document_local(state, source);
}

} // namespace quarnel::agent
