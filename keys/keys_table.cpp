// keys/keys_table.cpp: the keys table's rows in both languages and their layout.
#include "keys/keys_table.h"

#include <array>
#include <span>

#include "console/width.h"
#include "keys/window_keys.h"
#include "screen/sheet_window.h"
#include "state/lang/lang.h"
#include "text/packed_rows.h"
#include "text/utf8.h"

namespace quarnel::keys {

namespace {

// Builds the text of the keys table in English or Russian and opens it in a sheet. Rows are pairs
// of strings in packed constexpr lists, grouped by EN_SECTIONS and RU_SECTIONS. keys_sheet_open
// picks the language, keys_table_text walks that language's sections in order, rows_of unpacks a
// list when it is first asked for, and push_row and push_wrapped lay the words out in two columns
// measured in screen cells. The unpacked rows are kept between calls; the text is put together
// anew each time.
struct KeysRow {
    // Printed as it stands and never wrapped, so it should be short; it may also be a word that is
    // no key, such as mouse or roles.
    std::string_view key;
    // One paragraph without line breaks: push_wrapped splits it at spaces and breaks the lines
    // itself.
    std::string_view text;
};

// Every text field of a row; the row lists are kept packed (text/packed_rows.h), so the
// loader writes no pointer of them at start-up.
constexpr auto each_keys_text = [](KeysRow& row, auto&& text) {
    // Packing and unpacking both go through this visitor, so the order of the fields is the same
    // both ways. A string field added to KeysRow has to be named here too.
    text(row.key);
    text(row.text);
};

// The rows of a packed list, made the first time the table is shown.
template <const auto& PACKED>
std::span<const KeysRow> rows_of()
{
    // A function static, made once for each packed list and kept to the end of the program, so the
    // span returned stays valid and later calls unpack nothing. The list is a template argument by
    // reference, which gives each list a static of its own.
    static const auto rows = text::unpack_rows(PACKED, each_keys_text);
    return rows;
}

// A section: its heading (none for the prompt's rows, which follow the table's own heading).
struct KeysSection {
    std::string_view heading;
    // A function rather than a ready span, so the section arrays can be constants while the rows
    // are still packed: nothing is unpacked until it is called, and showing the English table
    // leaves the Russian rows alone.
    std::span<const KeysRow> (*rows)();
};

// ---- English ----

constexpr std::string_view EN_HEADING = "keys (F1 — this table; a letter finds in any window of text, q or Esc closes):";

// The order here is the order on the screen. std::to_array counts the rows, so a row is added by
// writing it, with no number to change. A long text is cut into neighbouring literals that the
// compiler joins with nothing between them, so the space at a cut must stand inside the quotes, as
// in "(/jobs); otherwise a ". RU_PROMPT has the same rows in the same order, and nothing checks
// that: a row changed here has to be changed there by hand.
constexpr auto EN_PROMPT = text::pack_rows([] { return std::to_array<KeysRow>({
    {"Enter", "send; Alt+Enter, Ctrl+J, or \\ and Enter — a line break (Shift+Enter too, and Ctrl+Enter told from "
              "Enter, only where the terminal speaks the kitty keyboard protocol); while the model works — queue: "
              "the message goes after the turn; Ctrl+Enter — steer: the words go into the running turn, after its next "
              "step; on empty input with words waiting — send them now: a running bash goes on as a job, any other "
              "step is interrupted"},
    {"Tab", "complete: the path after an @, or the selected row of the list; take the grey tail, and with none — ask "
            "the suggester now and say what came of it"},
    {"→", "at the end of the line — take the grey tail, as Tab does"},
    {"Esc", "close the list; while the model works — interrupt the turn, the typed words stay; at rest on empty input, "
            "twice — back to before a message of yours (/rewind)"},
    {"↑/↓", "the past messages; in multi-line input — by rows, with the list open — by its rows; ↑ on empty input with "
            "words waiting (↳ steer, ⋯ queued) — the newest back into the line: edit and Enter to send it again, clear "
            "the line to cancel it; ↓ on the last row — into the running subagents under the input: Enter opens one, "
            "Delete stops it, ↑ or Esc goes back"},
    {"PgUp/PgDn", "the conversation by half a screen, with the list open — the list by its page; the mouse wheel — "
                  "three rows, over the sidebar the sidebar"},
    {"mouse", "on the full screen a drag selects, and the release copies it to the clipboard (OSC 52); Delete or "
              "Backspace rub out what is selected in the input; Shift+drag — the terminal's own selection; a click on "
              "a web address opens it in the browser, one on a file's place (src/app.rs:42) shows the file there"},
    {"Ctrl+P", "every command and key in one list: type to find, Enter does it"},
    {"Ctrl+O", "the transcript: the thoughts and the outputs whole; a letter, / or Ctrl+F finds, n/N — the next and "
               "the previous; at its end (End) it follows the turn; q or Esc closes"},
    {"Ctrl+Home/End", "the start and the end of the conversation (full screen)"},
    {"Alt+/", "search the conversation (full screen; inline opens Ctrl+O)"},
    {"Alt+↑/↓", "jump to the previous or next user prompt (full screen)"},
    {"Ctrl+T", "the effort window: the level, the output limit up to 1M, the speed and the context window, each in "
               "force as it is chosen; yellow ⁺ — past the model's spec, sent as chosen; the speed is written at once, "
               "Ctrl+S saves the level, the limit and the window ([windows])"},
    {"Ctrl+F", "in the prompt: this model's speed round off → fast → ultrafast, only those it takes, and from a yellow "
               "one back to off; written into settings.toml as its own ([tiers]), the other models' stay"},
    {"Ctrl+B", "with a bash call or a `!` command running — send it to the background as a job (/jobs); otherwise a "
               "character back"},
    {"Ctrl+←/→", "the next and the previous model of the rotation (on empty input; Alt+←/→ — always)"},
    {"F2", "the next model of the rotation, Shift+F2 — the previous; without a rotation — back to the model before"},
    {"F3", "the models and accounts window on its Roles"},
    {"F4", "the sidebar round: shown, wide (52 columns, from 138), hidden; Shift+F4 — compact or full; narrower than "
           "120 columns, or inline — the session in a window; a click on the sidebar does its row"},
    {"F5", "the usage window (/usage): whose account, what was spent, what is left"},
    {"F6", "the keys into the sidebar: ↑↓ walk its rows, Enter does the row, Esc or F6 gives the keys back"},
    {"F7", "the repository's window (/git)"},
    {"Shift+Tab", "permissions ask ↔ auto for this session"},
    {"Ctrl+Y", "yolo off and on for this session (the terminal starts in ask; off goes back to the mode before, else "
               "auto); in a permissions question — allow all: this call and yolo"},
    {"y", "in a permissions question on an empty line — allow this call once, as 1; after typed text y is a letter"},
    {"Ctrl+N", "the rule the last refused call's row offered — into your own permissions.toml for this project: the "
               "next such call runs without asking"},
    {"Ctrl+S", "write the /accounts edits into settings.toml, and the session's effort level as the model's own"},
    {"Ctrl+G", "write the message in $VISUAL or $EDITOR; it comes back into the input when the editor closes"},
    {"Alt+V", "attach the image on the clipboard (Ctrl+V too, where the terminal lets it through): wl-paste, xclip, "
              "PowerShell under WSL, osascript or pngpaste on a Mac"},
    {"Alt+S", "put the typed prompt aside (/stash) and take it back; both full — they swap. The next message to the "
              "model brings it back by itself; it stays over the input, a click on it (the full screen) does the same, "
              "/restart and --resume keep it"},
    {"paste", "a long paste (8 lines, 1000 bytes) stands as a chip `[paste #1 · 42 lines]`: Backspace rubs it out "
              "whole, a click on it (the full screen) unfolds it into the line to edit, Ctrl+G opens it in the editor, "
              "Enter sends what was pasted"},
    {"Ctrl+C", "interrupt the turn or the question to the advisor, wiping the typed words first; on empty input twice "
               "— quit"},
    {"Ctrl+D", "quit; with background jobs running it asks first, and the second quit stops them"},
}); }, each_keys_text);

// The k row tells both halves of jobs_window_stop_or_remove: on a running job a press asks for the
// stop, and a press after the job has ended takes it off the list with its log. Stopping and
// removing one job thus takes two presses.
constexpr auto EN_JOBS = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "choose a job"},
    {"Enter", "its output, whole, following its end while it runs"},
    {"k, Delete", "stop the job; one that has ended goes off the list"},
    {"Esc", "close the window"},
}); }, each_keys_text);

// Enter stands here twice, first for the chosen row and then, beside y, for a step that waits for
// consent. Rows are not merged or sorted by key, so both are printed where they stand. A key cell
// such as "a, A" is one string, comma included.
constexpr auto EN_GIT = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "choose a row (PgUp/PgDn, Home/End)"},
    {"Enter", "a file's diff or a commit; PR: the description, a failed check's log (another check's page), a thread"},
    {"Space", "stage or unstage the file"},
    {"p", "push the branch (asked first)"},
    {"#", "a pull request by its number (Enter with none — the branch's)"},
    {"c", "PR: a comment, or on a thread a reply, written in the input box"},
    {"m", "PR: merge it (asked first; Tab — another way to merge)"},
    {"x", "PR: run the failed checks again (asked first)"},
    {"f", "the failed check's log to the model with your next message"},
    {"a, A", "the chosen review thread, or every open one, to the model with your next message"},
    {"o", "the pull request's page, or the chosen check's, in the browser"},
    {"Enter, y", "do the step asked about; any other key cancels it"},
    {"r", "read the view again"},
    {"Esc", "close"},
}); }, each_keys_text);

// Many of these keys depend on the row they are pressed on, so their texts name that row first.
// Ctrl+N has two lines for this, the second among the account keys. The roles line is no key but a
// list of names, put in the key column to get the same layout.
constexpr auto EN_MODELS = text::pack_rows([] { return std::to_array<KeysRow>({
    {"type", "filter the rows"},
    {"↑/↓", "move between the rows"},
    {"Enter", "on a model — switch to it; on an account — its card; on a setting — change it"},
    {"→, ←", "open or fold a group; on a value — the next or the previous"},
    {"Tab", "the next column in Composites, Shift+Tab the previous"},
    {"Esc", "clear the filter, back from a card, then close"},
    {"Ctrl+O", "on a model — it starts every run, and is used now"},
    {"Ctrl+R", "on a model — into the rotation or out of it"},
    {"Ctrl+K", "on a model — the advisor /ask asks (Ctrl+H in the card)"},
    {"Ctrl+A", "on a model — the checker of the calls in auto"},
    {"Ctrl+E", "on a model — the suggester of the grey tail"},
    {"Ctrl+N", "on a model's row — the council; on a row that is not a model's — a new account"},
    {"Ctrl+B", "on an account — ask its balance"},
    {"F5", "the usage of the accounts"},
    {"Ctrl+G", "the account's catalog from its provider"},
    {"Ctrl+L", "sign the account in again (not one with a key)"},
    {"Ctrl+N", "a new account (on a row that is not a model's)"},
    {"Ctrl+X", "forget the account, or take the model off its role"},
    {"Ctrl+S", "write the edits into settings.toml"},
    {"←/→", "on a preference — its choices"},
    {"roles", "default, rotation, advisor, checker, suggester, compactor, council, judge"},
    {"F1", "the window's own keys page"},
}); }, each_keys_text);

// The arrows are three bytes each in UTF-8, so "Ctrl+↑/↓" is 12 bytes but 8 characters; this is
// why push_row measures a key with cells and not by its size.
constexpr auto EN_TODO = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "choose a step"},
    {"Space", "mark the step done, or open again"},
    {"→", "the step is the one in progress"},
    {"Enter", "edit the step's words"},
    {"a", "add a step after this one"},
    {"b", "add a step before this one"},
    {"Ctrl+N", "a new step at the end"},
    {"Ctrl+X", "remove the step"},
    {"Ctrl+↑/↓", "move the step up or down"},
    {"Esc", "close; the model sees the list as it is now"},
}); }, each_keys_text);

// The free row is the one whose label question_card_open sets, "Type something else", and
// inquiry_state_new replaces for the worktree question. Space concerns cards whose multi_select is
// set. Esc and Ctrl+C get a row each because they end differently: the first lets the turn go on,
// the second interrupts it.
constexpr auto EN_QUESTION = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "choose an answer"},
    {"Enter", "give the chosen answer, or the typed one"},
    {"1-5", "give that answer at once"},
    {"Space", "mark an answer where several may be given"},
    {"type", "write your own answer in the free row"},
    {"Tab, ←/→", "the next or the previous question"},
    {"Esc", "leave the question unanswered; the turn goes on without it"},
    {"Ctrl+C", "refuse and interrupt the turn"},
}); }, each_keys_text);

constexpr auto EN_SIDE = text::pack_rows([] { return std::to_array<KeysRow>({
    {"type, Enter", "ask the next one, which sees the questions and answers above it"},
    {"Tab", "the whole thread, framed, into the input"},
    {"Ctrl+K", "a note on the screen, the thread going to the model with the next message"},
    {"↑/↓", "scroll the thread"},
    {"Esc", "close: an answer still coming is cut and the side thread forgotten; Ctrl+C the same; the turn is "
            "untouched"},
}); }, each_keys_text);

// The mark of a global fact, ~, is explained in this section's heading in EN_SECTIONS and not in a
// row, so a new mark has to be described there.
constexpr auto EN_MEMORY = text::pack_rows([] { return std::to_array<KeysRow>({
    {"type", "find among the facts"},
    {"Tab", "this project's facts or the global ones"},
    {"↑/↓", "choose a fact"},
    {"Enter", "the fact whole"},
    {"Ctrl+N", "a new fact"},
    {"Ctrl+E", "edit the fact"},
    {"Ctrl+M", "move the fact between the project and the global scope"},
    {"Delete", "forget the fact"},
}); }, each_keys_text);

// Single letters are commands here, whereas the memory window takes typed letters as a search and
// so has its commands on Ctrl keys and Delete.
constexpr auto EN_SCHEDULES = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "choose a schedule"},
    {"Enter", "its prompt and times whole"},
    {"Space", "pause or resume it"},
    {"r", "run it now"},
    {"d", "delete it"},
    {"Esc", "close the window"},
}); }, each_keys_text);

// To save lines, a row often holds several shortcuts: the first stands in the key column and the
// others inside the text. Ctrl+B, Ctrl+Y and Ctrl+←/→ stand in EN_PROMPT too, for what they do in
// other circumstances: Ctrl+←/→ changes the model on empty input and moves by words here. A change
// to one of these keys has to be checked against both lists.
constexpr auto EN_INPUT = text::pack_rows([] { return std::to_array<KeysRow>({
    {"Ctrl+A/E", "line start and end, Ctrl+B a character back"},
    {"Ctrl+←/→", "word moves (Alt+B/F too)"},
    {"Ctrl+W", "rub out a word (Alt+Backspace too), Alt+D word forward, Ctrl+U to the line's start, Ctrl+K to its end"},
    {"Ctrl+Y/Alt+Y", "yank (repeat Alt+Y to cycle the ring)"},
    {"Ctrl+Z", "undo (Ctrl+_ too), Alt+Z redo"},
    {"Backspace", "rub out a character or a whole paste chip, on empty input drop the last attachment"},
    {"Ctrl+R", "search the requests said before, the project's earlier sessions too (Ctrl+R or ↓ older, Enter or Tab "
               "into the input, Esc back)"},
}); }, each_keys_text);

// The prompt's rows come first without a heading and so follow EN_HEADING directly. rows_of is
// named here, not called, so each entry holds the address of a function. A section added here
// needs its counterpart in RU_SECTIONS, at the same place.
constexpr KeysSection EN_SECTIONS[] = {
    {{}, rows_of<EN_PROMPT>},
    {"the jobs window (/jobs, a click on the sidebar's Jobs; a click on a job's row there opens its output at once):",
     rows_of<EN_JOBS>},
    {"the repository's windows (/git, F7, a click on the sidebar's Git; PR — the pull request's, a click on the "
     "sidebar's PR):",
     rows_of<EN_GIT>},
    {"the /model window (F3, /models, /accounts, /settings; opens in the middle of a turn too — a model chosen then "
     "comes into force after the turn). One map of keys for the list and the card, each printed against what it does:",
     rows_of<EN_MODELS>},
    {"the todo window (/todo, a click on the sidebar's Todo; opens in the middle of a turn too — the model hears the "
     "edits between its steps):",
     rows_of<EN_TODO>},
    {"the model's question (it stands in place of the input; the turn waits):", rows_of<EN_QUESTION>},
    {"the side question (/btw QUESTION; in the middle of a turn too — the turn goes on, and nothing of it joins the "
     "conversation):",
     rows_of<EN_SIDE>},
    {"the memory (/memory; ~ marks a global fact):", rows_of<EN_MEMORY>},
    {"the schedules (/schedule; ↻ repeats, ◷ once):", rows_of<EN_SCHEDULES>},
    {"the input line:", rows_of<EN_INPUT>},
};

// ---- Russian ----

constexpr std::string_view RU_HEADING = "клавиши (F1 — эта таблица):";

// The same rows as EN_PROMPT in the same order. Names of real keys stay in Latin letters, and
// words that stand for no single key are translated, such as мышь for mouse and вставка for paste.
// The literals are cut at other places than in English, which changes nothing on the screen.
constexpr auto RU_PROMPT = text::pack_rows([] { return std::to_array<KeysRow>({
    {"Enter", "отправить; Alt+Enter, Ctrl+J или \\ и Enter — перенос строки (Shift+Enter тоже, а Ctrl+Enter "
              "отличается от Enter, только там, где терминал говорит на протоколе клавиатуры kitty); пока модель "
              "работает — в "
              "очередь: сообщение уйдёт после хода; Ctrl+Enter — подсказка: слова уходят в идущий ход, после его "
              "следующего шага; на пустом вводе, когда слова ждут, — отправить их сейчас: идущий bash продолжится "
              "задачей, любой другой шаг прерывается"},
    {"Tab", "дополнить: путь после @ или выбранную строку списка; взять серый хвост, а без него — спросить "
            "подсказчика сейчас и сказать, что вышло"},
    {"→", "в конце строки — взять серый хвост, как Tab"},
    {"Esc", "закрыть список; пока модель работает — прервать ход, набранные слова остаются; в покое на пустом вводе "
            "дважды — назад, к моменту до вашего сообщения (/rewind)"},
    {"↑/↓", "прошлые сообщения; в многострочном вводе — по строкам, при открытом списке — по его строкам; ↑ на пустом "
            "вводе, когда слова ждут (↳ подсказка, ⋯ в очереди), — последние обратно в строку: поправьте и Enter, "
            "чтобы отправить снова, очистите строку, чтобы отменить; ↓ на последней строке — к идущим субагентам под "
            "вводом: Enter открывает, Delete останавливает, ↑ или Esc — назад"},
    {"PgUp/PgDn", "разговор на полэкрана, при открытом списке — список на страницу; колесо мыши — три строки, над "
                  "боковой панелью — панель"},
    {"мышь", "на полном экране протяжка выделяет, а отпускание копирует в буфер обмена (OSC 52); Delete или "
             "Backspace стирают выделенное во вводе; Shift+протяжка — выделение самого терминала; щелчок по "
             "веб-адресу открывает его в браузере, по месту в файле (src/app.rs:42) — показывает файл там"},
    {"Ctrl+P", "все команды и клавиши одним списком: печатайте, чтобы найти, Enter выполняет"},
    {"Ctrl+O", "стенограмма: мысли и выводы целиком; буква, / или Ctrl+F ищут, n/N — следующее и предыдущее; в её "
               "конце (End) она следует за ходом; q или Esc закрывают"},
    {"Ctrl+Home/End", "начало и конец разговора (полный экран)"},
    {"Alt+/", "поиск по разговору (полный экран; в строчном режиме открывает Ctrl+O)"},
    {"Alt+↑/↓", "к предыдущему или следующему запросу (полный экран)"},
    {"Ctrl+T", "окно усилия: уровень, предел вывода до 1M, скорость и окно контекста, каждое в силе, как только "
               "выбрано; жёлтый ⁺ — сверх спецификации модели, отправляется как выбрано; скорость пишется сразу, "
               "Ctrl+S сохраняет уровень, предел и окно ([windows])"},
    {"Ctrl+F", "в строке ввода: круг скорости этой модели выкл → fast → ultrafast, только те, что она берёт, а с "
               "жёлтой — обратно в выкл; пишется в settings.toml как её собственная ([tiers]), у других моделей "
               "остаётся своя"},
    {"Ctrl+B", "когда идёт вызов bash или команда `!` — отправить её в фон задачей (/jobs); иначе символ назад"},
    {"Ctrl+←/→", "следующая и предыдущая модель ротации (на пустом вводе; Alt+←/→ — всегда)"},
    {"F2", "следующая модель ротации, Shift+F2 — предыдущая; без ротации — назад к прежней модели"},
    {"F3", "окно моделей и аккаунтов на разделе ролей"},
    {"F4", "круг боковой панели: показана, широкая (52 столбца, от 138), скрыта; Shift+F4 — компактная или полная; "
           "уже 120 столбцов или в строчном режиме — сессия в окне; щелчок по панели выполняет её строку"},
    {"F5", "окно расхода (/usage): чей аккаунт, что потрачено, что осталось"},
    {"F6", "клавиши — боковой панели: ↑↓ ходят по строкам, Enter выполняет строку, Esc или F6 возвращают клавиши"},
    {"F7", "окно репозитория (/git)"},
    {"Shift+Tab", "разрешения ask ↔ auto для этой сессии"},
    {"Ctrl+Y", "yolo выкл и вкл для этой сессии (терминал начинает в ask; выкл возвращает прежний режим, иначе auto); "
               "в вопросе о разрешении — разрешить всё: этот вызов и yolo"},
    {"y", "в вопросе о разрешении на пустой строке — разрешить этот вызов один раз, как 1; после набранного текста y "
          "— просто буква"},
    {"Ctrl+N", "правило, которое предложила строка последнего отказанного вызова, — в ваш permissions.toml для этого "
               "проекта: следующий такой вызов пройдёт без вопроса"},
    {"Ctrl+S", "записать правки /accounts в settings.toml, а уровень усилия сессии — как собственный уровень модели"},
    {"Ctrl+G", "написать сообщение в $VISUAL или $EDITOR; оно вернётся во ввод, когда редактор закроется"},
    {"Alt+V", "приложить картинку из буфера обмена (и Ctrl+V, где терминал его пропускает): wl-paste, xclip, "
              "PowerShell под WSL, osascript или pngpaste на Mac"},
    {"Alt+S", "отложить набранный запрос (/stash) и вернуть его; оба полны — меняются местами. Следующее сообщение "
              "модели возвращает его само; он стоит над вводом, щелчок по нему (полный экран) делает то же, /restart "
              "и --resume его сохраняют"},
    {"вставка", "длинная вставка (8 строк, 1000 байт) стоит фишкой `[paste #1 · 42 lines]`: Backspace стирает её "
                "целиком, щелчок по ней (полный экран) разворачивает её в строку для правки, Ctrl+G открывает её в "
                "редакторе, Enter отправляет вставленное"},
    {"Ctrl+C", "прервать ход или вопрос советнику, сначала стерев набранные слова; на пустом вводе дважды — выход"},
    {"Ctrl+D", "выход; когда идут фоновые задачи, сначала спрашивает, а второй выход их останавливает"},
}); }, each_keys_text);

constexpr auto RU_JOBS = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "выбрать задачу"},
    {"Enter", "её вывод целиком, за концом которого окно следует, пока она идёт"},
    {"k, Delete", "остановить задачу; закончившаяся уходит из списка"},
    {"Esc", "закрыть окно"},
}); }, each_keys_text);

constexpr auto RU_GIT = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "выбрать строку (PgUp/PgDn, Home/End)"},
    {"Enter", "изменения файла или коммит; PR: описание, журнал упавшей проверки (страница другой), обсуждение"},
    {"Space", "добавить файл в индекс или убрать из него"},
    {"p", "отправить ветку (сначала спросит)"},
    {"#", "пулл-реквест по номеру (Enter без номера — пулл-реквест ветки)"},
    {"c", "PR: комментарий, а на обсуждении — ответ, пишется в поле ввода"},
    {"m", "PR: слить (сначала спросит; Tab — другой способ слияния)"},
    {"x", "PR: перезапустить упавшие проверки (сначала спросит)"},
    {"f", "журнал упавшей проверки — модели с вашим следующим сообщением"},
    {"a, A", "выбранное обсуждение ревью или все открытые — модели с вашим следующим сообщением"},
    {"o", "страница пулл-реквеста или выбранной проверки в браузере"},
    {"Enter, y", "выполнить спрошенный шаг; любая другая клавиша отменяет"},
    {"r", "перечитать вид"},
    {"Esc", "закрыть"},
}); }, each_keys_text);

// The words listed under роли are the names the other rows use: советник, проверяющий and
// подсказчик are the roles set by Ctrl+K, Ctrl+A and Ctrl+E, so a role renamed in one place has to
// be renamed in the other.
constexpr auto RU_MODELS = text::pack_rows([] { return std::to_array<KeysRow>({
    {"печать", "отобрать строки"},
    {"↑/↓", "ходить по строкам"},
    {"Enter", "на модели — перейти на неё; на аккаунте — его карточка; на настройке — изменить её"},
    {"→, ←", "раскрыть или свернуть группу; на значении — следующее или предыдущее"},
    {"Tab", "следующая колонка в Композитах, Shift+Tab — предыдущая"},
    {"Esc", "очистить отбор, назад из карточки, затем закрыть"},
    {"Ctrl+O", "на модели — с неё начинается каждый запуск, и она берётся сейчас"},
    {"Ctrl+R", "на модели — в ротацию или из неё"},
    {"Ctrl+K", "на модели — советник, которого спрашивает /ask (Ctrl+H в карточке)"},
    {"Ctrl+A", "на модели — проверяющий вызовов в режиме auto"},
    {"Ctrl+E", "на модели — подсказчик серого хвоста"},
    {"Ctrl+N", "на строке модели — совет; на строке не модели — новый аккаунт"},
    {"Ctrl+B", "на аккаунте — спросить его баланс"},
    {"F5", "расход аккаунтов"},
    {"Ctrl+G", "каталог аккаунта у его провайдера"},
    {"Ctrl+L", "войти в аккаунт заново (не для аккаунта с ключом)"},
    {"Ctrl+N", "новый аккаунт (на строке не модели)"},
    {"Ctrl+X", "забыть аккаунт или снять модель с её роли"},
    {"Ctrl+S", "записать правки в settings.toml"},
    {"←/→", "на предпочтении — его варианты"},
    {"роли", "по умолчанию, ротация, советник, проверяющий, подсказчик, сжиматель, совет, судья"},
    {"F1", "собственная страница клавиш окна"},
}); }, each_keys_text);

constexpr auto RU_TODO = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "выбрать шаг"},
    {"Space", "отметить шаг сделанным или открыть снова"},
    {"→", "этот шаг — текущий"},
    {"Enter", "править слова шага"},
    {"a", "добавить шаг после этого"},
    {"b", "добавить шаг перед этим"},
    {"Ctrl+N", "новый шаг в конце"},
    {"Ctrl+X", "убрать шаг"},
    {"Ctrl+↑/↓", "передвинуть шаг выше или ниже"},
    {"Esc", "закрыть; модель видит список таким, как он сейчас"},
}); }, each_keys_text);

// The digits row is fixed text: it says 1-5 whatever the number of options on the card being
// shown, as the table is built without looking at the open question.
constexpr auto RU_QUESTION = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "выбрать ответ"},
    {"Enter", "дать выбранный ответ или набранный"},
    {"1-5", "дать этот ответ сразу"},
    {"Space", "отметить ответ, где можно дать несколько"},
    {"печать", "написать свой ответ в свободной строке"},
    {"Tab, ←/→", "следующий или предыдущий вопрос"},
    {"Esc", "оставить вопрос без ответа; ход идёт дальше без него"},
    {"Ctrl+C", "отказать и прервать ход"},
}); }, each_keys_text);

// "печать, Enter" has 13 characters, as many as "Ctrl+Home/End", and no key cell in either
// language is longer; a longer one may push its text past the column in push_row.
constexpr auto RU_SIDE = text::pack_rows([] { return std::to_array<KeysRow>({
    {"печать, Enter", "задать следующий, который видит вопросы и ответы над ним"},
    {"Tab", "всю ветку, в рамке, во ввод"},
    {"Ctrl+K", "заметка на экране, ветка уходит модели со следующим сообщением"},
    {"↑/↓", "прокрутка ветки"},
    {"Esc", "закрыть: ещё идущий ответ обрывается, боковая ветка забывается; Ctrl+C — то же; ход не трогается"},
}); }, each_keys_text);

constexpr auto RU_MEMORY = text::pack_rows([] { return std::to_array<KeysRow>({
    {"печать", "найти среди фактов"},
    {"Tab", "факты этого проекта или общие"},
    {"↑/↓", "выбрать факт"},
    {"Enter", "факт целиком"},
    {"Ctrl+N", "новый факт"},
    {"Ctrl+E", "править факт"},
    {"Ctrl+M", "перенести факт между проектом и общим"},
    {"Delete", "забыть факт"},
}); }, each_keys_text);

constexpr auto RU_SCHEDULES = text::pack_rows([] { return std::to_array<KeysRow>({
    {"↑/↓", "выбрать расписание"},
    {"Enter", "его запрос и времена целиком"},
    {"Space", "приостановить или продолжить"},
    {"r", "запустить сейчас"},
    {"d", "удалить"},
    {"Esc", "закрыть окно"},
}); }, each_keys_text);

// Ctrl+B, Ctrl+Y and Ctrl+←/→ have to agree with their rows in RU_PROMPT, just as the English ones
// do with EN_PROMPT.
constexpr auto RU_INPUT = text::pack_rows([] { return std::to_array<KeysRow>({
    {"Ctrl+A/E", "начало и конец строки, Ctrl+B — символ назад"},
    {"Ctrl+←/→", "по словам (и Alt+B/F)"},
    {"Ctrl+W", "стереть слово (и Alt+Backspace), Alt+D — слово вперёд, Ctrl+U — до начала строки, Ctrl+K — до конца"},
    {"Ctrl+Y/Alt+Y", "вставить стёртое (повтор Alt+Y ходит по кольцу)"},
    {"Ctrl+Z", "отменить (и Ctrl+_), Alt+Z — вернуть"},
    {"Backspace", "стереть символ или фишку вставки целиком, на пустом вводе — убрать последнее вложение"},
    {"Ctrl+R", "поиск по сказанным раньше запросам, и по прежним сессиям проекта (Ctrl+R или ↓ — старше, Enter или "
               "Tab — во ввод, Esc — назад)"},
}); }, each_keys_text);

// Pairs up with EN_SECTIONS entry for entry. The build holds only the number of entries equal;
// that each stands opposite its counterpart depends on the order kept here. An English list named
// here by mistake would compile too, and mix the languages.
constexpr KeysSection RU_SECTIONS[] = {
    {{}, rows_of<RU_PROMPT>},
    {"окно задач (/jobs, щелчок по «Задачам» боковой панели; щелчок по строке задачи там сразу открывает её вывод):",
     rows_of<RU_JOBS>},
    {"окна репозитория (/git, F7, щелчок по Git боковой панели; PR — окно запроса на слияние, щелчок по PR боковой "
     "панели):",
     rows_of<RU_GIT>},
    {"окно /model (F3, /models, /accounts, /settings; открывается и посреди хода — выбранная тогда модель вступает в "
     "силу после хода). Одна карта клавиш для списка и карточки, каждая напечатана против того, что делает:",
     rows_of<RU_MODELS>},
    {"окно списка дел (/todo, щелчок по «Делам» боковой панели; открывается и посреди хода — модель слышит правки "
     "между шагами):",
     rows_of<RU_TODO>},
    {"вопрос модели (стоит на месте ввода; ход ждёт):", rows_of<RU_QUESTION>},
    {"вопрос в сторону (/btw ВОПРОС; и посреди хода — ход идёт дальше, и ничего из этого не входит в разговор):",
     rows_of<RU_SIDE>},
    {"память (/memory; ~ отмечает общий факт):", rows_of<RU_MEMORY>},
    {"расписания (/schedule; ↻ повторяется, ◷ однажды):", rows_of<RU_SCHEDULES>},
    {"строка ввода:", rows_of<RU_INPUT>},
};

// A Cyrillic letter is two bytes in UTF-8 but one cell wide: "мышь" has a size of 8 and a width of
// 4. Counted by size, Russian lines would break at about half the width and the text column would
// shift from row to row.
uint64_t cells(std::string_view text) { return console::styled_text_width(text); }

// Appends `words` to `out` wrapped within the table's width, the first line already holding
// `used` cells; further lines start with the text column's indent.
void push_wrapped(std::string& out, std::string_view words, uint64_t used, uint64_t indent)
{
    size_t pos = 0;
    // True at the start of each line, so no space is written before its first word, and that word
    // is put down even when it is wider than the line: it overruns rather than being cut.
    bool first_word = true;
    while (pos < words.size()) {
        size_t end = words.find(' ', pos);
        // The last word runs to the end of the text; pos then becomes words.size() + 1, which ends
        // the loop.
        if (end == std::string_view::npos)
            end = words.size();
        const std::string_view word = words.substr(pos, end - pos);
        pos = end + 1;
        // Leading, trailing and doubled spaces give an empty word and are dropped, so words on a
        // line are parted by one space.
        if (word.empty())
            continue;
        const uint64_t width = cells(word);
        // The 1 is the space that would go before the word. Were the width 80, a five-cell word
        // after 74 used cells would make exactly 80 and stay, and a six-cell one would make 81 and
        // go to the next line. The test is skipped for a line's first word, since breaking there
        // would only leave an empty line.
        if (!first_word && used + 1 + width > KEYS_TABLE_WIDTH) {
            out += '\n';
            out.append(indent, ' ');
            used = indent;
            // Marking the word as the first again keeps the separating space off it, which would
            // put it one cell to the right of the indent.
            first_word = true;
        }
        if (!first_word) {
            out += ' ';
            ++used;
        }
        out += word;
        used += width;
        first_word = false;
    }
}

void push_row(std::string& out, const KeysRow& row)
{
    // The line break goes before the row and not after it, so the heading above needs none of its
    // own and the finished table has no empty last line.
    out += "\n  ";
    out += row.key;
    uint64_t used = 2 + cells(row.key);
    // The gap is at least two cells. For Enter used is 7, and the text begins at the column if
    // that is 9 or more. Were the column 16, a key of 13 cells would give used 15; 15 + 2 is over
    // 16, so the gap is 2 and the text starts after 17 cells, while its further lines keep to the
    // column. The test comes before the subtraction, as an unsigned difference would wrap to a
    // huge count for a wide key.
    const uint64_t pad = used + 2 <= KEYS_TABLE_TEXT_COLUMN ? KEYS_TABLE_TEXT_COLUMN - used : 2;
    out.append(pad, ' ');
    // Given used + pad and not the column, since after a wide key the first line has less room
    // than the others.
    push_wrapped(out, row.text, used + pad, KEYS_TABLE_TEXT_COLUMN);
}

} // namespace

std::string keys_table_text(bool russian)
{
    // Copied as it stands, not wrapped like the section headings, so its length has to be watched
    // by whoever edits it.
    std::string out(russian ? RU_HEADING : EN_HEADING);
    // std::span of an array has the length in its type, and the two sides of the choice need a
    // common type. Both lists hold 10 sections, so this compiles; a section added in one language
    // alone stops the build here. Nothing of the kind guards the rows within a section.
    for (const KeysSection& section : russian ? std::span(RU_SECTIONS) : std::span(EN_SECTIONS)) {
        if (!section.heading.empty()) {
            out += '\n';
            // Nothing is used on the fresh line and the indent is 0, so a heading stands at the
            // left edge, also where it wraps, while the rows below are set in by two cells.
            push_wrapped(out, section.heading, 0, 0);
        }
        for (const KeysRow& row : section.rows())
            push_row(out, row);
    }
    return out;
}

void keys_sheet_open(app::AppState& state)
{
    // Read afresh at each opening, so the table follows a change of language the next time it is
    // opened.
    const bool russian = state::ui_language() == state::UiLanguage::Russian;
    sheet_open(state.sheet_view, app::SHEET_VIEW_KIND_KEYS_TABLE, state::translate_ui_text("keys"),
               keys_table_text(russian));
    screen::sheet_footer_text(state.sheet_view);
}

} // namespace quarnel::keys
