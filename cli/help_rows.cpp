// The words of the help text, English and Russian side by side; cli/help.cpp lays them out.
#include "cli/help_rows.h"

#include "text/packed_texts.h"

namespace quarnel::cli {

// Holds the words of the help text and hands them out as rows. Usage lines, options and paragraphs
// are each written once in a table, with the Russian beside the English, and while compiling each
// column is packed into a constant of its own. At run time the functions at the end join the
// columns again by index into vectors of HelpRow or HelpParagraph. That index is the one link
// between a form and its two descriptions, so columns joined together must come from the same
// table. The tables never change, and no call depends on an earlier one.
constinit const std::string_view HELP_TITLE_EN = "quarnel — an ultrafast coding CLI harness";
// The header's extern declarations give both titles external linkage; a namespace-scope const
// without one would be private to this source. constinit makes the build fail if a title ever
// needed code at start-up. A title's size() counts bytes, not columns: in UTF-8 the dash takes 3
// bytes and each Cyrillic letter 2, so the 12 letters of "сверхбыстрая" count as 24.
constinit const std::string_view HELP_TITLE_RU = "quarnel — сверхбыстрая среда для программирования в терминале";

namespace {

// The rows as written; read only while compiling, into the packed columns below, which the
// loader need not write at start (text/packed_texts.h).
constexpr HelpRow HELP_USAGE[] = {
    {"quarnel",
     "open the interactive session in the current directory",
     "открыть интерактивную сессию в текущем каталоге"},
    {"quarnel setup",
     "open the setup guide: accounts, keys and models",
     "открыть мастер настройки: аккаунты, ключи и модели"},
    {"quarnel \"REQUEST\"",
     "answer one request and exit; the answer goes to stdout",
     "ответить на один запрос и выйти; ответ идёт в stdout"},
    {"quarnel -p \"REQUEST\"",
     "the same, said explicitly",
     "то же самое, явно"},
    {"echo \"prompt\" | quarnel -p",
     "the request from stdin; so does `-p -` (or a lone `-`); an empty `-p \"\"` is refused",
     "запрос из stdin; так же действует `-p -` (или одиночный `-`); пустой `-p \"\"` отклоняется"},
    {"quarnel --json -p \"REQUEST\"",
     "print the run as JSON Lines events, one object per line",
     "печатать ход работы событиями JSON Lines, по одному объекту в строке"},
    {"quarnel -p \"read @shot.png\"",
     "attach an image or a PDF that the prompt names, or `-a shot.png`",
     "приложить картинку или PDF, названные в запросе, или `-a shot.png`"},
    {"quarnel -p -a - \"REQUEST\"",
     "`-a -` reads an attachment from stdin, so the prompt is an argument",
     "`-a -` читает вложение из stdin, поэтому запрос идёт аргументом"},
    {"quarnel --goal TEXT --check CMD",
     "work toward a condition turn after turn until it holds (here: until CMD exits 0); no ceiling by default; exit code 3 when it is not met",
     "добиваться условия ход за ходом, пока оно не выполнится (здесь: пока CMD не завершится с кодом 0); без предела по умолчанию; код выхода 3, если цель не достигнута"},
    {"quarnel -c",
     "continue the last session of this directory",
     "продолжить последнюю сессию этого каталога"},
    {"quarnel --resume [ID]",
     "resume a session by name; bare, open the session picker",
     "возобновить сессию по имени; без имени открыть выбор сессии"},
    {"quarnel --export [ID]",
     "write a stored session to stdout as Markdown (--html for HTML); the last one without ID",
     "вывести сохранённую сессию в stdout в Markdown (--html для HTML); без ID последнюю"},
    {"quarnel --rpc",
     "serve JSON-RPC 2.0 on stdin and stdout, one object per line",
     "работать сервером JSON-RPC 2.0 через stdin и stdout, один объект в строке"},
    {"quarnel login PROVIDER[/ALIAS]",
     "sign in to a provider: a key, the browser or a device code",
     "войти к провайдеру: ключом, через браузер или кодом устройства"},
    {"quarnel logout PROVIDER[/ALIAS]",
     "forget an account's saved credential (--all for every one)",
     "забыть сохранённый ключ аккаунта (--all для всех)"},
    {"quarnel auth",
     "list the accounts and where each credential comes from",
     "перечислить аккаунты и откуда взят ключ каждого"},
    {"quarnel auth check|use|models|balance|import",
     "check a sign-in, choose the default account, list its models, show its balance, or import the accounts of another installation",
     "проверить вход, выбрать аккаунт по умолчанию, перечислить его модели, показать баланс или перенести аккаунты другой установки"},
    {"quarnel usage [ACCOUNT]",
     "show the usage windows and limits of the accounts",
     "показать окна расхода и лимиты аккаунтов"},
    {"quarnel composites",
     "list and edit the composite accounts of pools.toml",
     "перечислить и изменить составные аккаунты pools.toml"},
    {"quarnel tokens",
     "show the tokens and money spent by the sessions",
     "показать токены и деньги, потраченные сессиями"},
    {"quarnel memory",
     "list, search and edit the remembered facts",
     "перечислить, найти и изменить запомненные факты"},
    {"quarnel doctor claude-code|muse|antigravity|agy-cli|versions",
     "check the claude program, a Muse or Antigravity sign-in, the agy program, or the installed builds, without a model",
     "проверить программу claude, вход Muse или Antigravity, программу agy или установленные сборки, без модели"},
    {"quarnel cleanup",
     "remove old journals, caches and leftovers",
     "удалить старые журналы, кэши и остатки"},
    {"quarnel peers [--json]",
     "list the running sessions on this machine and through the relay",
     "перечислить работающие сессии на этой машине и через реле"},
    {"quarnel linear",
     "work with Linear issues",
     "работать с задачами Linear"},
    {"quarnel rsi",
     "run the self-improvement ratchet and audit journals",
     "запустить цикл самоулучшения и проверку журналов"},
    {"quarnel lean check FILE",
     "check a Lean 4 file with the built-in proof checker",
     "проверить файл Lean 4 встроенной проверкой доказательств"},
    {"quarnel image \"PROMPT\"",
     "generate an image",
     "создать картинку"},
    {"quarnel plugin ARGS...",
     "run the companion program quarnel-plugc with ARGS",
     "запустить сопутствующую программу quarnel-plugc с ARGS"},
    {"quarnel update",
     "check for a newer signed release and install it",
     "проверить, нет ли новой подписанной версии, и установить её"},
    {"quarnel self-install",
     "install this program for the current user",
     "установить эту программу для текущего пользователя"},
};

// The form stands once for both languages, since it is what the user types. Descriptions start at
// HELP_OPTIONS_COLUMN (23) and the line ends at HELP_WIDTH (80), which leaves 57 columns for a
// description. The longest forms, such as "--permission MODE", have 17 characters and so stay 6
// short of that column; check a longer new form against it. Some options, among them --goal, --rpc
// and --export, also have a usage row above, so a change in their meaning has to be made in both
// tables.
constexpr HelpRow HELP_OPTIONS[] = {
    {"-h, --help", "print this help", "вывести эту справку"},
    {"-V, --version", "print the version", "вывести версию"},
    {"-p, --print", "answer one request and exit", "ответить на один запрос и выйти"},
    {"--json", "one-shot output as JSON Lines events", "вывод одного запроса событиями JSON Lines"},
    {"--rpc", "JSON-RPC 2.0 server on stdio", "сервер JSON-RPC 2.0 через stdio"},
    {"--questions", "with --rpc: the client shows the model's questions to a person",
     "с --rpc: клиент показывает вопросы модели человеку"},
    {"--model MODEL", "the model, as MODEL or MODEL@PROVIDER[/ALIAS]",
     "модель: MODEL или MODEL@PROVIDER[/ALIAS]"},
    {"--provider NAME", "the provider of the run", "провайдер этого запуска"},
    {"--url URL", "the provider's endpoint for this run", "адрес провайдера для этого запуска"},
    {"--effort LEVEL", "thinking level: off, low, medium, high, xhigh, max or default",
     "уровень размышлений: off, low, medium, high, xhigh, max или default"},
    {"--permission MODE", "ask, auto or yolo", "ask, auto или yolo"},
    {"--yolo", "run every tool call without asking", "выполнять вызовы инструментов без вопросов"},
    {"--no-yolo", "the auto mode: a checker model decides", "режим auto: решает модель-проверяющий"},
    {"--max-steps N", "at most N model turns in one move; 0 is no ceiling",
     "не больше N ходов модели за один шаг; 0 без ограничения"},
    {"--agent TYPE", "run as a subagent of that type", "работать субагентом этого типа"},
    {"-a, --attach FILE", "attach a file to a one-shot request (repeatable)",
     "приложить файл к одиночному запросу (можно несколько раз)"},
    {"--goal TEXT", "work toward a condition turn after turn until it holds",
     "добиваться условия ход за ходом, пока оно не выполнится"},
    {"--check CMD", "the goal's check command, run after each turn",
     "команда проверки цели, запускается после каждого хода"},
    {"--final-check CMD", "a last check before the goal is declared met",
     "последняя проверка перед тем, как цель считается достигнутой"},
    {"--goal-turns N", "a ceiling on the goal's turns", "предел числа ходов цели"},
    {"--goal-minutes N", "a ceiling on the goal's minutes", "предел времени цели в минутах"},
    {"--audit", "audit the goal's evidence at the end", "в конце проверить доказательства цели"},
    {"-c, --continue", "continue the last session", "продолжить последнюю сессию"},
    {"--resume [ID]", "resume a session (bare: the picker)", "возобновить сессию (без имени: выбор)"},
    {"--no-session", "keep no journal for this run", "не вести журнал этого запуска"},
    {"--export [ID]", "write a session to stdout", "вывести сессию в stdout"},
    {"--md, --markdown", "export as Markdown (the default)", "экспорт в Markdown (по умолчанию)"},
    {"--html", "export as HTML", "экспорт в HTML"},
    {"--replay FILE", "with -p, --json or --rpc: a recorded scenario instead of the network",
     "с -p, --json или --rpc: записанный сценарий вместо сети"},
    {"--inline", "run the session in the terminal's scrollback", "вести сессию в прокрутке терминала"},
    {"--fullscreen", "use the full screen (the default)", "на весь экран (по умолчанию)"},
    {"-v, --verbose", "show more detail", "показывать больше подробностей"},
    {"--startup-trace", "write the start-up timings on stderr at the end",
     "в конце вывести в stderr время этапов запуска"},
    {"--", "every later argument is part of the request",
     "все следующие аргументы относятся к запросу"},
};

// Adjacent literals join into one string with nothing between them, so a piece that ends in
// mid-sentence needs its own trailing space: "is found in " and "the environment" would otherwise
// run together. The comma between the English and the Russian matters just as much: without it the
// two join into one text and ru is left empty, which still compiles. Defaults, variable names and
// file names are plain words here, not derived from the code that uses them, so a change there
// must be carried into both languages by hand.
constexpr HelpParagraph HELP_PARAGRAPHS[] = {
    {"Defaults: with no account named, a run uses the first provider whose key is found in "
     "the environment; the built-in default is provider deepseek, model deepseek-flash.",
     "По умолчанию: если аккаунт не назван, запуск берёт первого провайдера, чей ключ найден "
     "в окружении; встроенный выбор: провайдер deepseek, модель deepseek-flash."},
    {"Environment: provider keys such as DEEPSEEK_API_KEY, ANTHROPIC_API_KEY, OPENAI_API_KEY "
     "and GEMINI_API_KEY; QUARNEL_MODEL (the model), QUARNEL_BASE_URL (the endpoint), "
     "QUARNEL_PERMISSION (ask, auto or yolo), QUARNEL_ALLOW_HTTP=1 (allow plain HTTP to "
     "private addresses), QUARNEL_LANG (en or ru), QUARNEL_CONFIG_DIR (the configuration "
     "directory), QUARNEL_STREAM_IDLE_MS (the idle time-out of streamed answers) and "
     "QUARNEL_NO_UPDATE (no update check).",
     "Окружение: ключи провайдеров, например DEEPSEEK_API_KEY, ANTHROPIC_API_KEY, "
     "OPENAI_API_KEY и GEMINI_API_KEY; QUARNEL_MODEL (модель), QUARNEL_BASE_URL (адрес), "
     "QUARNEL_PERMISSION (ask, auto или yolo), QUARNEL_ALLOW_HTTP=1 (разрешить простой HTTP "
     "к частным адресам), QUARNEL_LANG (en или ru), QUARNEL_CONFIG_DIR (каталог настроек), "
     "QUARNEL_STREAM_IDLE_MS (предельное время тишины в потоке ответа) и QUARNEL_NO_UPDATE "
     "(не проверять обновления)."},
    {"Accounts: an account is a provider name, optionally with a slash and an alias "
     "(openai/work), so that one provider can hold several keys. A model is chosen as "
     "MODEL@ACCOUNT, or as @ACCOUNT for the account's default model. Keys come from the "
     "environment, from auth.json in the configuration directory, or from a sign-in.",
     "Аккаунты: аккаунт — это имя провайдера, возможно с косой чертой и псевдонимом "
     "(openai/work), чтобы у одного провайдера было несколько ключей. Модель выбирают как "
     "MODEL@ACCOUNT или как @ACCOUNT для модели аккаунта по умолчанию. Ключи берутся из "
     "окружения, из auth.json в каталоге настроек или из входа."},
    {"Model roles: settings.toml names the model of each role: default (every run starts "
     "with it), advisor, checker (the auto permission mode), judge (goals), compactor "
     "(history summaries) and suggestions, each with an optional effort of its own.",
     "Роли моделей: settings.toml называет модель каждой роли: default (с неё начинается "
     "каждый запуск), advisor, checker (режим разрешений auto), judge (цели), compactor "
     "(сводки истории) и suggestions, у каждой может быть свой уровень размышлений."},
    {"Permissions: in ask mode every tool call that can change something is asked about; "
     "auto lets a checker model decide; yolo runs everything. Rules in permissions.toml, "
     "the user's and the project's, allow or deny commands and paths before the mode is "
     "consulted.",
     "Разрешения: в режиме ask о каждом вызове инструмента, который может что-то изменить, "
     "спрашивают; в режиме auto решает модель-проверяющий; yolo выполняет всё. Правила в "
     "permissions.toml, пользователя и проекта, разрешают или запрещают команды и пути "
     "раньше, чем учитывается режим."},
};

// Each table is split into columns by a member pointer, here the form of each usage row. The texts
// are passed as a lambda rather than as a value because a function parameter is not a constant
// expression, while a lambda without captures can be called in one, for instance to work out the
// size of the result. constexpr makes the packing happen while compiling, so a table that cannot
// be packed stops the build instead of failing at run time.
constexpr auto USAGE_FORMS = text::pack_texts([] { return text::texts_of(HELP_USAGE, &HelpRow::form); });
// Taken from the same table as USAGE_FORMS, so equal indexes belong together: USAGE_FORMS[1] is
// "quarnel setup" and USAGE_EN[1] is "open the setup guide: accounts, keys and models". A row
// added to HELP_USAGE reaches all three columns without an edit here.
constexpr auto USAGE_EN = text::pack_texts([] { return text::texts_of(HELP_USAGE, &HelpRow::en); });
// A row written without its Russian text would still compile and give an empty entry at that
// index; the later rows would keep their places.
constexpr auto USAGE_RU = text::pack_texts([] { return text::texts_of(HELP_USAGE, &HelpRow::ru); });
// The option columns have their own numbering. Index 0 is "-h, --help" here but "quarnel" in the
// usage columns, and the two tables differ in length, so columns of the two sections must never be
// mixed in one rows_of call.
constexpr auto OPTION_FORMS = text::pack_texts([] { return text::texts_of(HELP_OPTIONS, &HelpRow::form); });
constexpr auto OPTION_EN = text::pack_texts([] { return text::texts_of(HELP_OPTIONS, &HelpRow::en); });
constexpr auto OPTION_RU = text::pack_texts([] { return text::texts_of(HELP_OPTIONS, &HelpRow::ru); });
// Paragraphs have no form, so two columns are enough. Each packed text is a whole paragraph,
// already joined from its literals and without line breaks; wrapping it to the terminal is left to
// the layout.
constexpr auto PARAGRAPH_EN = text::pack_texts([] { return text::texts_of(HELP_PARAGRAPHS, &HelpParagraph::en); });
constexpr auto PARAGRAPH_RU = text::pack_texts([] { return text::texts_of(HELP_PARAGRAPHS, &HelpParagraph::ru); });

// Joins three columns into rows by index. It is a template because the three arguments need not
// share one type. The columns must have equal length and come from one table, which nothing here
// checks. The language columns are told apart by position alone: exchanging en and ru would
// compile and show each text under the other language.
std::vector<HelpRow> rows_of(const auto& forms, const auto& en, const auto& ru)
{
    // The vector owns the rows but not the characters: each HelpRow is three string views, so
    // copying or sorting rows is cheap and leaves the texts where they are.
    std::vector<HelpRow> rows;
    // The final size is known beforehand, so the vector allocates once and never moves its rows
    // while filling.
    rows.reserve(forms.size());
    // The bound is taken from forms alone; en or ru with fewer entries would be read past the end.
    // The order of the source table is kept, and an empty table gives an empty vector.
    for (size_t i = 0; i < forms.size(); ++i)
        rows.push_back({forms[i], en[i], ru[i]});
    // The views stay valid after the return because they point into constants that live as long as
    // the program, not into this local vector.
    return rows;
}

} // namespace

// Builds a new vector on each call, so the caller may change its copy without touching the tables
// or another thread's result. A caller that needs the rows repeatedly does better to keep the
// vector than to call again.
std::vector<HelpRow> help_usage_rows() { return rows_of(USAGE_FORMS, USAGE_EN, USAGE_RU); }
// Same joining as for usage, with the three columns of HELP_OPTIONS; the rows come in the order
// written there, from "-h, --help" to "--".
std::vector<HelpRow> help_option_rows() { return rows_of(OPTION_FORMS, OPTION_EN, OPTION_RU); }

// The counterpart of rows_of for a type with two fields instead of three. The paragraphs keep
// their written order, the defaults first and the permissions last, and each call returns a vector
// of its own.
std::vector<HelpParagraph> help_paragraphs()
{
    std::vector<HelpParagraph> paragraphs;
    paragraphs.reserve(PARAGRAPH_EN.size());
    // One index serves both languages, because both columns are packed from HELP_PARAGRAPHS and so
    // have the same length.
    for (size_t i = 0; i < PARAGRAPH_EN.size(); ++i)
        paragraphs.push_back({PARAGRAPH_EN[i], PARAGRAPH_RU[i]});
    return paragraphs;
}

} // namespace quarnel::cli
