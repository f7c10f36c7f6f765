/*
 * Turns text into recall words and decides whether such a word matches the words of a fact or of a
 * whole store. Tokenizing drops stop words and repeats up to a cap. Matching accepts equal words,
 * English inflections in either direction and Russian words with the same stem, and a stem table
 * adds English equivalents for Russian words. One template walk serves both the fact's word set
 * and the store's index, so the two follow the same rules. Lookups rely on byte order in the
 * tables and indexes, and the rules expect lower-case words.
 */
#include "agent/memory/recall/recall_words.h"

#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quarnel::agent {

namespace {

// Kept in byte order for the binary search, which puts the Cyrillic words after the ASCII ones. A
// new word goes in its sorted place and the array size grows with it: a size too large leaves
// empty entries at the end, which fail the order check below.
constexpr auto RECALL_STOP_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 208>{
        "about", "after", "again", "all", "already", "also", "always", "and",
        "another", "any", "are", "back", "because", "been", "before", "being",
        "between", "both", "but", "can", "could", "did", "does", "doing",
        "done", "each", "even", "every", "for", "from", "get", "had",
        "has", "have", "her", "here", "his", "how", "into", "its",
        "just", "let", "like", "make", "more", "most", "much", "must",
        "need", "never", "next", "not", "now", "off", "once", "one",
        "only", "other", "our", "out", "over", "please", "same", "see",
        "should", "some", "still", "such", "take", "than", "that", "the",
        "their", "them", "then", "there", "these", "they", "this", "those",
        "through", "too", "two", "under", "use", "very", "want", "was",
        "way", "well", "were", "what", "when", "where", "which", "who",
        "why", "will", "with", "without", "would", "yes", "you", "your",
        "без", "более", "будет", "был", "была", "были", "быть", "весь",
        "вот", "все", "всегда", "всех", "всю", "вся", "где", "давай",
        "даже", "дальше", "для", "должен", "его", "ему", "если", "есть",
        "еще", "зачем", "здесь", "или", "как", "когда", "которые", "который",
        "куда", "лишь", "лучше", "между", "меня", "мне", "много", "могу",
        "можем", "может", "можно", "мой", "моя", "над", "надо", "нам",
        "нас", "наш", "наша", "него", "нее", "несколько", "нет", "них",
        "нужно", "один", "одна", "одно", "она", "они", "очень", "перед",
        "под", "пожалуйста", "пока", "после", "потом", "потому", "почему", "почти",
        "при", "про", "просто", "раз", "сам", "сама", "сами", "свой",
        "сделай", "себя", "сейчас", "снова", "совсем", "сразу", "так", "также",
        "такие", "такой", "там", "тебя", "тем", "теперь", "тоже", "только",
        "тут", "уже", "чем", "что", "чтобы", "эти", "это", "этот",
    };
});

// Unlike stop words, these stay in the query: recall_word_push does not look at this list, and
// recall_is_weak_listed merely reports membership.
constexpr auto RECALL_WEAK_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 94>{
        "answer", "bug", "call", "calls", "change", "changes", "check", "checks",
        "code", "command", "commands", "config", "context", "count", "current", "data",
        "date", "design", "error", "errors", "fact", "facts", "feature", "file",
        "files", "fix", "flag", "flags", "input", "issue", "item", "items",
        "key", "keys", "limit", "limits", "line", "lines", "list", "log",
        "logs", "message", "messages", "mode", "model", "models", "name", "note",
        "notes", "option", "output", "path", "paths", "pitfall", "pitfalls", "prompt",
        "query", "request", "response", "result", "results", "rule", "rules", "run",
        "runs", "session", "sessions", "setting", "settings", "size", "state", "status",
        "step", "steps", "task", "tasks", "test", "tests", "text", "time",
        "tool", "tools", "turn", "turns", "type", "update", "user", "value",
        "window", "windows", "word", "words", "work", "workflow",
    };
});

// As written; read only while compiling, into the packed columns below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 106> RU_EN_STEMS = {{
    {"агент", "agent"},
    {"аллокаци", "allocation"},
    {"архив", "archive"},
    {"бенчмарк", "bench"},
    {"бюджет", "budget"},
    {"верси", "version"},
    {"ветк", "branch"},
    {"веток", "branch"},
    {"восстанов", "restore"},
    {"вспомин", "memory"},
    {"вспомин", "recall"},
    {"вспомн", "memory"},
    {"вспомн", "recall"},
    {"вывод", "output"},
    {"вызов", "call"},
    {"дублик", "duplicate"},
    {"журнал", "journal"},
    {"забыв", "memory"},
    {"забыв", "recall"},
    {"зависимост", "dependency"},
    {"задач", "task"},
    {"задержек", "latency"},
    {"задержк", "latency"},
    {"замер", "measure"},
    {"запрос", "query"},
    {"запрос", "request"},
    {"запуск", "launch"},
    {"запуск", "startup"},
    {"инструмент", "tool"},
    {"истори", "history"},
    {"кеш", "cache"},
    {"ключ", "key"},
    {"команд", "command"},
    {"коммит", "commit"},
    {"компакц", "compact"},
    {"компакци", "compact"},
    {"контекст", "context"},
    {"конфиг", "config"},
    {"кэш", "cache"},
    {"лимит", "limit"},
    {"модел", "model"},
    {"модул", "module"},
    {"монолит", "monolith"},
    {"настроек", "config"},
    {"настроек", "settings"},
    {"настройк", "config"},
    {"настройк", "settings"},
    {"обновлени", "update"},
    {"ответ", "answer"},
    {"ответ", "response"},
    {"отрисовк", "render"},
    {"отрисовок", "render"},
    {"очеред", "queue"},
    {"очист", "clear"},
    {"ошибк", "error"},
    {"ошибок", "error"},
    {"памят", "memory"},
    {"папк", "directory"},
    {"папок", "directory"},
    {"перевод", "translation"},
    {"перезапуск", "restart"},
    {"плагин", "plugin"},
    {"поиск", "search"},
    {"пользовател", "user"},
    {"порог", "threshold"},
    {"поток", "stream"},
    {"провайдер", "provider"},
    {"проверк", "check"},
    {"проверок", "check"},
    {"прокс", "proxy"},
    {"промпт", "prompt"},
    {"разрешени", "permission"},
    {"ранжир", "rank"},
    {"релевант", "recall"},
    {"релиз", "release"},
    {"рендер", "render"},
    {"репозитори", "repo"},
    {"рестарт", "restart"},
    {"сборк", "build"},
    {"сборок", "build"},
    {"свежест", "fresh"},
    {"сервер", "server"},
    {"сесси", "session"},
    {"сжат", "compact"},
    {"сжати", "compact"},
    {"символ", "symbol"},
    {"скорост", "speed"},
    {"слот", "slot"},
    {"сообщени", "message"},
    {"справк", "help"},
    {"справок", "help"},
    {"судь", "judge"},
    {"терминал", "terminal"},
    {"тест", "test"},
    {"токен", "token"},
    {"удален", "delete"},
    {"устаревш", "stale"},
    {"устарел", "stale"},
    {"утечек", "leak"},
    {"утечк", "leak"},
    {"файл", "file"},
    {"факт", "fact"},
    {"чистк", "prune"},
    {"экран", "screen"},
    {"язык", "language"},
    {"якор", "anchor"},
}};

// A misplaced word would make the binary search miss entries silently, so the order is checked
// while compiling.
static_assert(std::is_sorted(RECALL_STOP_WORDS.begin(), RECALL_STOP_WORDS.end()));
static_assert(std::is_sorted(RECALL_WEAK_WORDS.begin(), RECALL_WEAK_WORDS.end()));
// Rows are compared by stem alone, so a stem may repeat in neighbouring rows with different twins,
// as "запрос" does for "query" and "request".
static_assert(std::is_sorted(RU_EN_STEMS.begin(), RU_EN_STEMS.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

// The stems and their English twins by place in one block each, which the loader need not write
// at start.
constexpr auto RU_STEMS = text::pack_texts([] {
    return text::texts_of(RU_EN_STEMS, &std::pair<std::string_view, std::string_view>::first);
});
// Place i here belongs to place i of RU_STEMS; both must be drawn from the same table without
// reordering, because ru_en_equivalents carries an index from one to the other.
constexpr auto EN_TWINS = text::pack_texts([] {
    return text::texts_of(RU_EN_STEMS, &std::pair<std::string_view, std::string_view>::second);
});

// Tried in this order: a longer ending before the shorter ones that are its tail.
constexpr auto RUSSIAN_ENDINGS = text::pack_texts([] {
    // No order check covers this list. Its size must equal the number of endings, since a leftover
    // empty ending would match any word and return it uncut as its own stem.
    return std::array<std::string_view, 41>{
        "ается", "яется", "аться", "яться", "иться", "ами", "ями", "ают", "яют", "ает", "яет", "ить", "ать", "ять",
        "ов", "ев", "ей", "ам", "ям", "ах", "ях", "ом", "ем", "ой", "ью", "ые", "ая", "ую", "ал", "ала", "али",
        "а", "я", "ы", "и", "у", "ю", "е", "о", "ь", "й",
    };
});

// The longest stop word, "пожалуйста", has ten two-byte letters. Adding a longer one means raising
// this, or recall_is_stop_word would reject it before searching.
constexpr size_t STOP_WORD_MAX_BYTES = 20;
// Size of the buffer in which word_match_walk rebuilds a base word; words of this many bytes or
// more skip that step.
constexpr size_t SUFFIX_CANDIDATE_MAX = 64;

template <class List>
bool sorted_contains(const List& list, std::string_view word)
{
    return std::binary_search(list.begin(), list.end(), word);
}

bool all_ascii(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Characters of a text that is all two-byte Cyrillic; none when another character occurs.
std::optional<size_t> cyrillic_lower_length(std::string_view word)
{
    size_t characters = 0;
    for (size_t pos = 0; pos < word.size();) {
        const text::Utf8Step step = text::utf8_decode_at(word, pos);
        // Accepts "а" to "я" and "ё", which lies outside that range. A capital, digit, hyphen or
        // invalid byte gives none, so mixed words are not stemmed. An empty word gives 0, not
        // none.
        if (!step.valid || !((step.code_point >= 0x430 && step.code_point <= 0x44F) || step.code_point == 0x451))
            return std::nullopt;
        pos += step.length;
        ++characters;
    }
    return characters;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> list)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

std::string_view stem_or_word(std::string_view word)
{
    // A word without a removable ending stands for its own stem, so "файл" and "файлы" both give
    // "файл".
    return russian_stem(word).value_or(word);
}

} // namespace

bool recall_is_stop_word(std::string_view word)
{
    // The length test spares long words the search.
    return word.size() <= STOP_WORD_MAX_BYTES && sorted_contains(RECALL_STOP_WORDS, word);
}

bool recall_is_weak_listed(std::string_view word) { return sorted_contains(RECALL_WEAK_WORDS, word); }

void recall_word_push(std::vector<std::string>& list, std::string_view word)
{
    // Stop words and repeats take no room under the cap. Once the list is full, further words are
    // dropped without notice.
    if (recall_is_stop_word(word) || list.size() >= RECALL_WORDS_MAX)
        return;
    // A linear search is enough for a capped list and keeps the words in order of first
    // appearance.
    if (std::find(list.begin(), list.end(), word) != list.end())
        return;
    list.emplace_back(word);
}

std::vector<std::string> recall_tokenize(std::string_view text)
{
    std::vector<std::string> list;
    for (const std::string& word : word_rule_words(text)) {
        // recall_word_push would refuse further words anyway; leaving the loop just saves the
        // work.
        if (list.size() >= RECALL_WORDS_MAX)
            break;
        recall_word_push(list, word);
    }
    return list;
}

std::optional<std::string_view> russian_stem(std::string_view word)
{
    const std::optional<size_t> characters = cyrillic_lower_length(word);
    if (!characters)
        return std::nullopt;
    for (const std::string_view ending : RUSSIAN_ENDINGS) {
        // Every letter here is two bytes.
        if (word.ends_with(ending) && *characters - ending.size() / 2 >= 4)
            return word.substr(0, word.size() - ending.size());
    }
    return std::nullopt;
}

bool english_inflection_of(std::string_view word, std::string_view base)
{
    // Bases under four letters are refused, as short words would match too many unrelated ones.
    // Equal words also give false, so callers test equality themselves.
    if (base.size() < 4 || !all_ascii(base) || !all_ascii(word))
        return false;
    if (word.starts_with(base)) {
        const std::string_view suffix = word.substr(base.size());
        switch (suffix.size()) {
        case 1: if (one_of(suffix, {"d", "s"})) return true; break;
        case 2: if (one_of(suffix, {"es", "ed", "er", "ly"})) return true; break;
        case 3: if (one_of(suffix, {"ing", "ers", "est", "ion"})) return true; break;
        case 4: if (suffix == "ions") return true; break;
        case 5: if (suffix == "ation") return true; break;
        case 6: if (suffix == "ations") return true; break;
        default: break;
        }
        // Handles a doubled last consonant: for "plan" and "planning" the suffix is "ning", its
        // first letter repeats the "n" of the base, and the rest is "ing".
        if (suffix.size() >= 3 && suffix.front() == base.back()) {
            const std::string_view rest = suffix.substr(1);
            if (suffix.size() == 3 && one_of(rest, {"ed", "er"}))
                return true;
            if (suffix.size() == 4 && one_of(rest, {"ing", "ers"}))
                return true;
        }
    }
    // A final "e" or "y" can be lost or changed in the inflected word, so the base is compared
    // without it: "cache" gives "cach" plus "ing", and "query" gives "quer" plus "ies".
    const std::string_view cut = base.substr(0, base.size() - 1);
    if (base.back() == 'e' && word.starts_with(cut)
        && one_of(word.substr(cut.size()), {"ed", "er", "ing", "ers", "ion", "ions"}))
        return true;
    if (base.back() == 'y' && word.starts_with(cut) && one_of(word.substr(cut.size()), {"ies", "ied"}))
        return true;
    return false;
}

// Gives the place of the first word not less than `text`, or the size when there is none. The set
// must be sorted; a caller looking for an exact word still has to compare what it finds.
size_t word_index_lower_bound(const WordSet& index, std::string_view text)
{
    size_t low = 0, high = index.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (index.word(mid) < text)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

namespace {

// The word list of one fact, as the match walk reads it.
struct FactWordsView {
    // Held by reference, so the set must outlive the view. Both views offer the same cursor
    // operations, and word_match_walk uses nothing else of them.
    const WordSet& set;
    using Cursor = size_t;
    Cursor lower_bound(std::string_view text) const { return word_index_lower_bound(set, text); }
    bool done(Cursor at) const { return at >= set.size(); }
    std::string_view word(Cursor at) const { return set.word(at); }
    Cursor next(Cursor at) const { return at + 1; }
    std::optional<Cursor> find(std::string_view text) const
    {
        const Cursor at = lower_bound(text);
        return at < set.size() && set.word(at) == text ? std::optional<Cursor>(at) : std::nullopt;
    }
};

// The words of a whole store, as the same walk reads them.
struct StoreWordsView {
    const StoreWordIndex& index;
    using Cursor = std::map<std::string, std::vector<WordPosting>, std::less<>>::const_iterator;
    // The map's transparent comparison takes a string_view without building a std::string, and its
    // byte order keeps words with a common prefix next to each other.
    Cursor lower_bound(std::string_view text) const { return index.words.lower_bound(text); }
    bool done(Cursor at) const { return at == index.words.end(); }
    std::string_view word(Cursor at) const { return at->first; }
    Cursor next(Cursor at) const { return std::next(at); }
    std::optional<Cursor> find(std::string_view text) const
    {
        const Cursor at = index.words.find(text);
        return at == index.words.end() ? std::nullopt : std::optional<Cursor>(at);
    }
};

// Offers `visit` every word of the list that `word` matches, until `visit` answers true (then
// true). One walk for both uses: whether a fact holds a word, and which words of a store do.
template <class View, class Visit>
bool word_match_walk(const View& view, std::string_view word, Visit&& visit)
{
    const std::optional<std::string_view> stem = russian_stem(word);
    // The prefix is the part that inflected forms share. A Russian word uses its stem, and an
    // English word ending in "e" or "y" drops that letter, so "query" starts at "quer" and also
    // meets "queries".
    std::string_view prefix = word;
    if (stem)
        prefix = *stem;
    else if (word.size() >= 4 && all_ascii(word) && (word.back() == 'e' || word.back() == 'y'))
        prefix = word.substr(0, word.size() - 1);
    for (auto at = view.lower_bound(prefix); !view.done(at); at = view.next(at)) {
        const std::string_view w = view.word(at);
        // Words with the prefix lie together in sorted order, so the first one without it ends
        // this part of the walk.
        if (!w.starts_with(prefix))
            break;
        bool hit = w == word || english_inflection_of(w, word) || english_inflection_of(word, w);
        if (!hit) {
            const std::optional<std::string_view> their_stem = russian_stem(w);
            // At least one side needs a stem, and a side without one is compared whole. Query
            // "файлов" and stored "файла" meet at "файл", while "файловый" shares the prefix but
            // stems to "файловы" and is passed over.
            hit = (stem || their_stem) && stem.value_or(word) == their_stem.value_or(w);
        }
        if (hit && visit(at))
            return true;
    }
    // The remaining steps look for a shorter English base. A base has at least four letters, so a
    // word of four cannot be an inflection formed by adding letters.
    if (!all_ascii(word) || word.size() < 5)
        return false;
    // An inflection adds six letters at most: shorter heads cannot match, and trying each of a
    // long word's heads would cost its length squared.
    for (size_t n = std::max<size_t>(4, word.size() > 6 ? word.size() - 6 : 0); n < word.size(); ++n) {
        // For "restarting", ten letters long, heads of 4 to 9 letters are tried, and "restart"
        // passes with the suffix "ing". The inflection test comes first, so the index is searched
        // only for plausible heads.
        const std::string_view head = word.substr(0, n);
        if (english_inflection_of(word, head))
            if (const auto at = view.find(head); at && visit(*at))
                return true;
    }
    if (word.size() < SUFFIX_CANDIDATE_MAX) {
        // Covers bases that are not a head of the word because their last letter was lost or
        // changed: "queries" turns "ies" into "y" and gives "query", and "caching" turns "ing"
        // into "e" and gives "cache".
        static constexpr auto each_replacements_text = [](auto& row, auto&& text) { text(row.first); };
        static constexpr auto REPLACEMENTS_PACKED = text::pack_rows(
            [] {
                return std::array<std::pair<std::string_view, char>, 8>{{
                    {"ies", 'y'},
                    {"ied", 'y'},
                    {"ing", 'e'},
                    {"ed", 'e'},
                    {"er", 'e'},
                    {"ers", 'e'},
                    {"ion", 'e'},
                    {"ions", 'e'},
                }};
            },
            each_replacements_text);
        static constexpr text::RowsView<text::packed_rows<REPLACEMENTS_PACKED, decltype(each_replacements_text)>>
            REPLACEMENTS{};
        std::array<char, SUFFIX_CANDIDATE_MAX> buffer{};
        for (const auto& [suffix, letter] : REPLACEMENTS) {
            // Three kept letters plus the restored one make four, the same minimum that
            // english_inflection_of sets for a base.
            if (!word.ends_with(suffix) || word.size() - suffix.size() < 3)
                continue;
            const size_t keep = word.size() - suffix.size();
            std::copy_n(word.begin(), keep, buffer.begin());
            // Always fits: the word is under 64 bytes and loses at least two before one letter is
            // added. More than one row can apply, so "queried" tries "query" and then "querie".
            buffer[keep] = letter;
            if (const auto at = view.find(std::string_view(buffer.data(), keep + 1)); at && visit(*at))
                return true;
        }
    }
    return false;
}

} // namespace

bool word_index_match(const WordSet& index, std::string_view word)
{
    // The first match settles the question, so the visitor stops the walk at once.
    return word_match_walk(FactWordsView{index}, word, [](size_t) { return true; });
}

void store_word_matches(const StoreWordIndex& index, std::string_view word,
                        const std::function<void(std::span<const WordPosting>)>& visit)
{
    // Answering false keeps the walk going through all matching words. The same postings may be
    // passed twice: "cached" reaches "cache" once as a head plus "d" and again by turning "ed"
    // into "e". A visitor that adds up facts has to allow for that.
    word_match_walk(StoreWordsView{index}, word, [&](StoreWordsView::Cursor at) {
        visit(at->second);
        return false;
    });
}

std::vector<std::string_view> ru_en_equivalents(std::string_view word)
{
    const std::string_view key = stem_or_word(word);
    std::vector<std::string_view> found;
    // Equal stems are neighbours, so the loop collects all their twins in table order: "запросы"
    // is cut to "запрос" and gives "query" and "request". A word that is not in the table gives an
    // empty list. The views come from EN_TWINS and do not depend on `word` staying alive.
    for (auto at = std::lower_bound(RU_STEMS.begin(), RU_STEMS.end(), key); at != RU_STEMS.end() && *at == key; ++at)
        found.push_back(EN_TWINS[size_t(at - RU_STEMS.begin())]);
    return found;
}

std::optional<std::string> word_index_match_term(const WordSet& index, std::string_view word,
                                                 std::span<const std::string> counted)
{
    // Looks up the equivalents on each call; a caller testing one word against many facts can look
    // them up once and use the other overload.
    return word_index_match_term(index, word, counted, ru_en_equivalents(word));
}

std::optional<std::string> word_index_match_term(const WordSet& index, std::string_view word,
                                                 std::span<const std::string> counted,
                                                 std::span<const std::string_view> equivalents)
{
    const auto is_counted = [&](std::string_view term) {
        return std::find(counted.begin(), counted.end(), term) != counted.end();
    };
    // The word itself is tried before its equivalents, and the term that matched is returned, not
    // the fact's own word. With "query" in `counted`, the word "запрос" is tried as itself and
    // then as "request". Terms are compared exactly, so a counted "query" does not exclude
    // "queries".
    if (!is_counted(word) && word_index_match(index, word))
        return std::string(word);
    for (const std::string_view equivalent : equivalents)
        if (!is_counted(equivalent) && word_index_match(index, equivalent))
            return std::string(equivalent);
    return std::nullopt;
}

bool recall_fact_holds_word(const MemoryFact& fact, std::string_view word)
{
    return recall_fact_holds_word(fact, word, ru_en_equivalents(word));
}

bool recall_fact_holds_word(const MemoryFact& fact, std::string_view word, std::span<const std::string_view> equivalents)
{
    // One match in the key, source or text words is enough, so the order of the sets affects the
    // speed and not the answer.
    for (const WordSet* index : {&fact.key_words, &fact.source_words, &fact.text_words}) {
        if (word_index_match(*index, word))
            return true;
        for (const std::string_view equivalent : equivalents)
            if (word_index_match(*index, equivalent))
                return true;
    }
    return false;
}

std::vector<uint64_t> recall_term_fact_counts(std::span<const MemoryFact> facts, std::span<const std::string> words)
{
    std::vector<uint64_t> counts(words.size(), 0);
    for (size_t i = 0; i < words.size(); ++i) {
        // Looked up once per word, outside the loop over facts, because the answer does not depend
        // on the fact.
        const std::vector<std::string_view> equivalents = ru_en_equivalents(words[i]);
        for (const MemoryFact& fact : facts)
            if (!fact.deleted && recall_fact_holds_word(fact, words[i], equivalents))
                ++counts[i];
    }
    // Counts stand in the order of `words`. A fact adds one at most to a word's count, however
    // many of its sets hold the word, and deleted facts add nothing.
    return counts;
}

} // namespace quarnel::agent
