// agent/skills/checks.cpp: path, file and tree checks of skills, and the refusal texts.
#include "agent/skills/checks.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

struct Twin {
    std::string_view english;
    std::string_view russian;
};

// Every text of the skills code that carries its Russian twin: the refusal reasons and the
// whole texts.
constexpr auto each_twin_text = [](Twin& row, auto&& text) {
    text(row.english);
    text(row.russian);
};
constexpr auto SKILLS_TWINS_PACKED = text::pack_rows([] { return std::to_array<Twin>({
    {"parent traversal", "переход в родительский каталог"},
    {"symlink", "символическая ссылка"},
    {"not a regular bounded file", "не обычный файл допустимого размера"},
    {"file size limit", "превышен размер файла"},
    {"unsafe or reserved file path", "небезопасный или зарезервированный путь"},
    {"symlink or special file", "символическая ссылка или специальный файл"},
    {"outside skill", "за пределами навыка"},
    {"unexpected empty directory", "неожиданный пустой каталог"},
    {"too many files", "слишком много файлов"},
    {"invalid provenance", "неверные данные происхождения"},
    {"missing SKILL.md", "нет SKILL.md"},
    {"file added or removed; preserve local edits", "файл добавлен или удалён; сохраните местные изменения"},
    {"file edited; preserve local edits", "файл изменён; сохраните местные изменения"},
    {"a local skill owns this name; preserve or move it before installing",
     "имя занято местным навыком; сохраните или переместите его перед установкой"},
    {"another repository owns this name; remove it explicitly first",
     "имя занято другим репозиторием; сначала удалите его явно"},
    {"duplicate file or bundle size limit", "повтор файла или превышение размера пакета"},
    {"file/directory conflict", "конфликт файла и каталога"},
    {"Skill bundle has too many files or is empty", "Пакет навыка пуст или содержит слишком много файлов"},
    {"Skill bundle needs a nonempty SKILL.md; request a complete bundle", "Нужен полный пакет навыка с непустым SKILL.md"},
    {"Invalid or conflicting skill choices; choose one repository per name",
     "Неверный или конфликтующий выбор навыков; выберите один репозиторий для каждого имени"},
    {"Cannot create skill staging directory", "Не удалось создать временный каталог навыков"},
    {"Skills are being changed elsewhere, or locking is unavailable; retry",
     "Навыки изменяются в другом месте или блокировка недоступна; повторите попытку"},
    {"changed during download; retry", "изменён во время загрузки; повторите попытку"},
    {"provenance changed during removal", "происхождение изменилось во время удаления"},
    {"{}; remaining files are kept at {}", "{}; оставшиеся файлы сохранены в {}"},
    {"Invalid skill document source", "Неверный источник документа навыка"},
    {"invalid UTF-8 in SKILL.md", "неверный UTF-8 в SKILL.md"},
    {"{}: skill provenance changed; refresh the catalog", "{}: происхождение навыка изменилось; обновите каталог"},
    {"{}: the catalogue's files changed since they were shown; open the skill again to review them",
     "{}: файлы навыка в каталоге изменились после показа; откройте навык снова, чтобы их просмотреть"},
    {"{}; showing the saved skills catalog. Retry Refresh.",
     "{}; показан сохранённый каталог навыков. Повторите обновление."},
    {"{}; showing local skills only. Retry Refresh.", "{}; показаны только местные навыки. Повторите обновление."},
    {"{}; showing local matches only. Retry the search.", "{}; показаны только местные совпадения. Повторите поиск."},
}); }, each_twin_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<SKILLS_TWINS_PACKED, decltype(each_twin_text)>> SKILLS_TWINS{};

bool control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

Error unsafe_rel(std::string_view rel) { return skill_change_refused(fs::path(std::string(rel)), "unsafe or reserved file path"); }

} // namespace

std::string skills_text(std::string_view english)
{
    if (state::lang_translates_now())
        for (const Twin& twin : SKILLS_TWINS)
            if (twin.english == english)
                return std::string(twin.russian);
    return std::string(english);
}

Error skill_change_refused(const fs::path& path, std::string_view reason)
{
    const bool russian = state::lang_translates_now();
    return Error::invalid(path.string() + (russian ? ": изменение навыка отклонено: " : ": skill change refused: ") +
                          skills_text(reason));
}

Error skill_system_failure(const fs::path& path, const Error& error)
{
    return Error(error.kind() == ErrorKind::NotFound ? ErrorKind::NotFound : ErrorKind::Io,
                 path.string() + ": " + platform::error_system_text(error), error.os_code());
}

bool skill_dir_name_valid(std::string_view name)
{
    if (name.empty() || name.size() > SKILL_DIR_NAME_MAX_BYTES)
        return false;
    bool all_dots = true;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_';
        if (!allowed)
            return false;
        all_dots = all_dots && c == '.';
    }
    return !all_dots;
}

Result<void> skill_path_check(const fs::path& path)
{
    for (const fs::path& part : path)
        if (part == "..")
            return std::unexpected(skill_change_refused(path, "parent traversal"));
    fs::path accumulated;
    for (const fs::path& part : path) {
        accumulated /= part;
        auto facts = platform::path_facts(accumulated, platform::FollowLinks::No);
        if (!facts) {
            if (facts.error().kind() == ErrorKind::NotFound)
                continue;
            return std::unexpected(skill_system_failure(accumulated, facts.error()));
        }
        if (facts->type == platform::EntryType::Symlink)
            return std::unexpected(skill_change_refused(accumulated, "symlink"));
    }
    return {};
}

Result<std::string> skill_file_read_bounded(const fs::path& path)
{
    QUARNEL_TRY(skill_path_check(path));
    auto facts = platform::path_facts(path, platform::FollowLinks::No);
    if (!facts)
        return std::unexpected(skill_system_failure(path, facts.error()));
    // Devices and pipes are refused with links and directories: a read of one could block.
    if (facts->type != platform::EntryType::File || facts->size > SKILL_FILE_MAX_BYTES)
        return std::unexpected(skill_change_refused(path, "not a regular bounded file"));
    auto file = platform::open_read_only_no_follow(path);
    if (!file)
        return std::unexpected(skill_system_failure(path, file.error()));
    // Sized by what the file held when looked at, one byte more to see that it ended there; a file
    // that grew since is read on, up to one byte past the limit.
    std::string bytes(size_t(std::min<uint64_t>(facts->size, SKILL_FILE_MAX_BYTES)) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > SKILL_FILE_MAX_BYTES)
                break;
            bytes.resize(std::min(bytes.size() * 2, SKILL_FILE_MAX_BYTES + 1));
        }
        auto n = platform::read_some(file->get(), std::span<char>(bytes.data() + got, bytes.size() - got));
        if (!n)
            return std::unexpected(skill_system_failure(path, n.error()));
        if (*n == 0)
            break;
        got += *n;
    }
    if (got > SKILL_FILE_MAX_BYTES)
        return std::unexpected(skill_change_refused(path, "file size limit"));
    bytes.resize(got);
    return bytes;
}

Result<fs::path> skill_rel_path_check(std::string_view rel)
{
    if (rel.size() > SKILL_REL_PATH_MAX_BYTES || rel.find('\\') != std::string_view::npos)
        return std::unexpected(unsafe_rel(rel));
    for (size_t i = 0; i < rel.size();) {
        const text::Utf8Step step = text::utf8_decode_at(rel, i);
        if (step.valid && control_char(step.code_point))
            return std::unexpected(unsafe_rel(rel));
        i += step.length == 0 ? 1 : step.length;
    }
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        const size_t slash = rel.find('/', start);
        pieces.push_back(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (pieces.size() > SKILL_REL_PATH_MAX_PIECES)
        return std::unexpected(unsafe_rel(rel));
    for (std::string_view piece : pieces) {
        if (piece.empty() || piece == "." || piece == ".." || piece.find(':') != std::string_view::npos ||
            piece.ends_with(' ') || piece.ends_with('.') || text::ascii_equal_nocase(piece, ".git") ||
            text::ascii_equal_nocase(piece, SKILL_PROVENANCE_FILE))
            return std::unexpected(unsafe_rel(rel));
    }
    fs::path parsed{std::string(rel)};
    if (parsed.has_root_path())
        return std::unexpected(unsafe_rel(rel));
    for (const fs::path& part : parsed)
        if (part == "." || part == ".." || part.empty())
            return std::unexpected(unsafe_rel(rel));
    return parsed;
}

Result<void> skill_tree_collect(const fs::path& root, const fs::path& dir, SkillFileSet& set)
{
    QUARNEL_TRY(skill_path_check(dir));
    std::vector<std::string> names;
    auto listed = platform::list_directory_types(dir, [&](std::string_view name, platform::EntryType) {
        names.emplace_back(name);
    });
    if (!listed)
        return std::unexpected(skill_system_failure(dir, listed.error()));
    for (const std::string& name : names) {
        const fs::path entry = dir / name;
        const fs::path rel = entry.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..")
            return std::unexpected(skill_change_refused(entry, "outside skill"));
        if (rel == SKILL_PROVENANCE_FILE)
            continue;
        auto facts = platform::path_facts(entry, platform::FollowLinks::No);
        if (!facts)
            return std::unexpected(skill_system_failure(entry, facts.error()));
        QUARNEL_TRY(skill_rel_path_check(text::utf8_lossy(rel.generic_string())));
        switch (facts->type) {
        case platform::EntryType::Symlink:
        case platform::EntryType::Other:
            return std::unexpected(skill_change_refused(entry, "symlink or special file"));
        case platform::EntryType::Directory: {
            const size_t before = set.size();
            QUARNEL_TRY(skill_tree_collect(root, entry, set));
            if (set.size() <= before)
                return std::unexpected(skill_change_refused(entry, "unexpected empty directory"));
            break;
        }
        case platform::EntryType::File:
            set.insert(rel);
            if (set.size() > SKILL_MAX_FILES)
                return std::unexpected(skill_change_refused(root, "too many files"));
            break;
        }
    }
    return {};
}

} // namespace quarnel::agent
