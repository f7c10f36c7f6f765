#include "state/lang/lines.h"

#include "state/lang/lang.h"
#include "state/lang/phrases.h"
#include "text/packed_rows.h"

#include <array>

namespace quarnel::state {

namespace {

constexpr auto each_rule_text = [](PrefixRule& rule, auto&& text) {
    text(rule.english);
    text(rule.russian);
};

// The English prefixes of error lines and their Russian twins, in the order tried.
constexpr auto LINE_PREFIX_RULES_PACKED = text::pack_rows([] { return std::to_array<PrefixRule>({
    {"error: ", "ошибка: "},
    {"unreadable address: ", "нечитаемый адрес: "},
    {"network: ", "сеть: "},
    {"unexpected answer: ", "неожиданный ответ: "},
    {"the provider answered ", "провайдер ответил "},
    {"provider error ", "ошибка провайдера "},
    {"the request was forbidden by an extension: ", "расширение запретило запрос: "},
    {"the provider is unreachable: ", "провайдер недоступен: "},
    {"key not accepted — ", "ключ не принят — "},
    {"sign in: ", "вход: "},
    {"the account's limit is reached", "достигнут лимит аккаунта"},
    {"the model was not found", "модель не найдена"},
    {"the provider is overloaded", "провайдер перегружен"},
    {"the provider sent nothing", "провайдер ничего не прислал"},
    {"the account needs a sign-in", "для аккаунта требуется вход"},
    {"HTTP response: ", "ответ HTTP: "},
    {"SSE: ", "SSE: "},
    {"stream is not UTF-8", "поток не в кодировке UTF-8"},
}); }, each_rule_text);
static_assert(LINE_PREFIX_RULES_PACKED.blank.size() == 18);

// Phrases of error explanations, replaced one after the other in this order.
constexpr auto ERROR_EXPLANATION_PHRASES_PACKED = text::pack_rows([] { return std::to_array<PrefixRule>({
    {"too many tokens a minute: the provider's rate limit — it passes within a minute",
     "слишком много токенов за минуту: ограничение провайдера — оно пройдёт в течение минуты"},
    {"the organization's prepaid balance is insufficient — contact your administrator to add funds",
     "предоплаченный баланс организации исчерпан — обратитесь к администратору для пополнения"},
    {"the spend cap is exceeded — raise the spending limit or wait for the billing cycle",
     "превышен лимит расходов — увеличьте лимит или дождитесь следующего расчётного периода"},
    {"the model quota is exhausted — wait for the reset or switch models",
     "квота модели исчерпана — дождитесь сброса или переключите модель"},
    {"the balance is spent — top it up with the provider", "баланс исчерпан — пополните его у провайдера"},
    {"out of credits — top up the balance", "кредиты закончились — пополните баланс"},
    {"the request was blocked by the provider's policy; the same request again gets the same refusal",
     "запрос заблокирован политикой провайдера; повтор того же запроса даст тот же отказ"},
    {"the plan's month is used up and the credit balance does not cover the request — top up or wait for the "
     "plan to renew",
     "месячный лимит тарифа исчерпан, а кредитов на запрос не хватает — пополните баланс или дождитесь "
     "продления тарифа"},
    {"the model is not enabled for this account — choose another model or ask the provider to enable it",
     "модель не включена для этого аккаунта — выберите другую модель или попросите провайдера включить её"},
    {"this location is not eligible for the service — check your Google account region",
     "этот регион не поддерживается сервисом — проверьте регион аккаунта Google"},
    {"your Antigravity sign-in is missing the aicode scope — run `quarnel login antigravity`",
     "во входе Antigravity не хватает scope aicode — выполните `quarnel login antigravity`"},
    {"account restricted due to Terms of Service — review the link above or contact support",
     "аккаунт ограничен по условиям использования — откройте ссылку выше или обратитесь в поддержку"},
    {"an AI policy acknowledgment or admin approval is required for this account",
     "для этого аккаунта требуется подтверждение AI-политики или одобрение администратора"},
    // Stands after a status or before a reason, a trace and links.
    {"Cloud Code Assist request failed", "запрос к Cloud Code Assist не выполнен"},
    {"the plan's usage limit is reached", "достигнут лимит тарифа"},
    {"too many requests: the provider's rate limit", "слишком много запросов: ограничение провайдера"},
    {" — it resets in ", " — сброс через "},
    {" — wait and try again", " — подождите и повторите попытку"},
    {"; a limit reset, if the plan holds one: /usage reset", "; при наличии сброса лимита в тарифе: /usage reset"},
    {"the limit on turns is spent (", "лимит ходов исчерпан ("},
    {"); raise it with the `steps` key in settings.toml (0 — no limit)",
     "); увеличьте его ключом `steps` в settings.toml (0 — без лимита)"},
}); }, each_rule_text);
static_assert(ERROR_EXPLANATION_PHRASES_PACKED.blank.size() == 21);

// Both kept packed, so the loader writes no pointer of them at start-up.
constexpr text::RowsView<text::packed_rows<LINE_PREFIX_RULES_PACKED, decltype(each_rule_text)>> LINE_PREFIX_RULES{};
constexpr text::RowsView<text::packed_rows<ERROR_EXPLANATION_PHRASES_PACKED, decltype(each_rule_text)>>
    ERROR_EXPLANATION_PHRASES{};

constexpr size_t PROVIDER_ERROR_RULE = 5;

std::string replace_explanations(std::string_view line) {
    std::string current(line);
    for (const auto& phrase : ERROR_EXPLANATION_PHRASES) {
        size_t hit = current.find(phrase.english);
        if (hit == std::string::npos) continue;
        std::string next;
        next.reserve(current.size());
        size_t pos = 0;
        for (; hit != std::string::npos; hit = current.find(phrase.english, pos)) {
            next.append(current, pos, hit - pos);
            next.append(phrase.russian);
            pos = hit + phrase.english.size();
        }
        next.append(current, pos);
        current = std::move(next);
    }
    return current;
}

} // namespace

// Each prefix rule translates its prefix and hands the rest to the same steps again. The
// rest is taken in a loop rather than by recursion: a line from outside may repeat a
// prefix many thousand times, and one stack frame per prefix could exhaust the stack.
std::string translate_line_dynamic(std::string_view line) {
    std::string out;
    while (true) {
        const PrefixRule& error_rule = LINE_PREFIX_RULES[0];
        if (line.starts_with(error_rule.english)) {
            out += error_rule.russian;
            line.remove_prefix(error_rule.english.size());
            continue;
        }
        if (line.starts_with("claude is too old")) {
            out += translate_claude_update_message(true, line).view();
            return out;
        }
        if (auto whole = lang_table_lookup(LANG_TABLE_MAIN, line)) return out += *whole;
        if (auto whole = lang_table_lookup(LANG_TABLE_MORE, line)) return out += *whole;
        const PrefixRule* matched = nullptr;
        size_t index = 1;
        for (; index < std::size(LINE_PREFIX_RULES); ++index) {
            if (line.starts_with(LINE_PREFIX_RULES[index].english)) {
                matched = &LINE_PREFIX_RULES[index];
                break;
            }
        }
        if (matched == nullptr) return out += replace_explanations(line);
        out += matched->russian;
        line.remove_prefix(matched->english.size());
        size_t colon = line.find(": ");
        if (index == PROVIDER_ERROR_RULE && colon != std::string_view::npos) {
            // The status code and what stands with it are kept; the detail is translated.
            out += line.substr(0, colon + 2);
            line.remove_prefix(colon + 2);
        }
    }
}

text::MaybeOwnedText translate_text_lines(std::string_view text) {
    if (!lang_translates_now()) return text::MaybeOwnedText(text);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    size_t start = 0;
    while (true) {
        size_t feed = text.find('\n', start);
        out += translate_line_dynamic(text.substr(start, feed == std::string_view::npos ? feed : feed - start));
        if (feed == std::string_view::npos) break;
        out += '\n';
        start = feed + 1;
    }
    return text::MaybeOwnedText(std::move(out));
}

} // namespace quarnel::state
