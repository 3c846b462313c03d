// tiber-host: loads the modules a host configuration names, drives their
// services, and plays messages and management requests against them.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "refhost/error.h"
#include "tools/tiber-host/commands.h"
#include "tools/tiber-host/module_search.h"
#include "tools/tiber-host/output.h"
#include "tools/tiber-host/progress.h"
#include "tools/tiber-host/serve.h"

#ifndef TIBER_HOST_VERSION
#error "TIBER_HOST_VERSION is the project's version, defined by the build"
#endif

namespace {

// The options of the program and its subcommands. Each subcommand takes
// its options before or after its name: the arguments before the name are
// moved after it (Arguments), so that one parser reads them all and an
// option means the same, and is refused the same, wherever it is given.
struct Common {
    bool json = false;
    bool verbose = false;
    std::vector<std::string> moduleDirs;
    std::string waitMs;  // checked after parsing, to say what is wrong with it
    std::string service;
    bool transforms = false;
    bool quiet = false;
    std::string maxConfigBytes;  // checked after parsing, as --wait-ms
    std::string maxStepBytes;
};

enum Uses : unsigned {
    kJson = 1,
    kVerbose = 2,
    kModuleDir = 4,
    kWaitMs = 8,
    kService = 16,
    kTransforms = 32,
    kQuiet = 64,
    kMaxConfigBytes = 128,
    kMaxStepBytes = 256,
};

void AddCommon(CLI::App* command, Common& common, unsigned uses) {
    if (uses & kModuleDir) {
        command
            ->add_option("--module-dir", common.moduleDirs,
                         "a directory to search for modules given by library name (repeatable; searched first)")
            ->allow_extra_args(false);
    }
    if (uses & kJson) command->add_flag("--json", common.json, "print JSON lines instead of text");
    if (uses & kVerbose) {
        command->add_flag("-v,--verbose", common.verbose, "write each start-up and shut-down call to standard error");
    }
    if (uses & kWaitMs) {
        command
            ->add_option("--wait-ms", common.waitMs,
                         "how long to wait for each posted message to be released, in milliseconds (default 2000)")
            ->type_name("MS");
    }
    if (uses & kService) {
        command->add_option("--service", common.service, "the module service to ask (needed when there are several)")
            ->type_name("NAME");
    }
    if (uses & kTransforms) {
        command->add_flag("--transforms", common.transforms,
                          (uses & kService) != 0
                              ? "print the answer of mf_GetTransformTable (FUNCTION 2) as a <transforms> section to "
                                "paste into the configuration"
                              : "after the summary, print each module service's table (mf_GetTransformTable) as a "
                                "<transforms> section to paste into the configuration");
    }
    if (uses & kQuiet) {
        command->add_flag("-q,--quiet", common.quiet,
                          "print the summary alone (and --transforms' sections): no line per step or delivery");
    }
    if (uses & kMaxConfigBytes) {
        command
            ->add_option("--max-config-bytes", common.maxConfigBytes,
                         "the cap on the configuration file's size (default 64M); a longer file is an error")
            ->type_name("BYTES");
    }
    if (uses & kMaxStepBytes) {
        command
            ->add_option("--max-step-bytes", common.maxStepBytes,
                         "the cap on one line of MESSAGES (default 64M); a longer line is an error")
            ->type_name("BYTES");
    }
}

// What each option takes and which subcommands use it, for the argument
// scan and for messages about options given where they do not apply.
struct OptionInfo {
    // The exact spelling, dashes included; FindOption compares whole names, so "-v" and
    // "--verbose" need separate entries.
    const char* name;
    // Also tells Arrange whether the following word belongs to the option and must be skipped. The
    // text completes "needs a value: ".
    const char* value;  // what its value is, or null for a flag
    // Completes "it is for " in the message for an option given to the wrong command.
    const char* usedBy;
};
constexpr OptionInfo kOptions[] = {
    {"--json", nullptr, "run, mgr, serve, check and --version"},
    {"-v", nullptr, "run, mgr, serve, check and --version"},
    {"--verbose", nullptr, "run, mgr, serve, check and --version"},
    {"--module-dir", "a directory", "run, mgr, serve, check and --version"},
    {"--wait-ms", "a whole number of milliseconds", "run and serve"},
    {"--service", "the name of a module service", "mgr"},
    {"--connect", "the admin endpoint's address, such as 127.0.0.1:9901", "mgr"},
    {"--admin", "an address: 127.0.0.1:PORT, [::1]:PORT or unix:PATH", "serve"},
    {"--admin-allow-remote", nullptr, "serve"},
    {"--admin-max-body", "a number of bytes", "serve"},
    {"--exit-at-eof", nullptr, "serve"},
    {"--transforms", nullptr, "run and mgr"},
    {"-q", nullptr, "run and serve"},
    {"--quiet", nullptr, "run and serve"},
    {"--max-config-bytes", "a number of bytes", "run, mgr, serve, check and --version"},
    {"--max-step-bytes", "a number of bytes", "run and serve"},
    {"--version", nullptr, "the program alone: tiber-host --version [CONFIG]"},
    {"-h", nullptr, "every subcommand"},
    {"--help", nullptr, "every subcommand"},
};
// Options that may be given once only.
constexpr const char* kOnce[] = {"--wait-ms", "--service",        "--version",          "--connect",
                                 "--admin",   "--admin-max-body", "--max-config-bytes", "--max-step-bytes"};

// Looks up an argument by the part before its first "=", so "--wait-ms=50" finds --wait-ms.
// Without "=" find gives npos and substr keeps the whole word. Returns null for unknown options
// and for plain words.
const OptionInfo* FindOption(const std::string& argument) {
    const std::string name = argument.substr(0, argument.find('='));
    for (const OptionInfo& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

bool IsSubcommand(const std::string& word) {
    return word == "run" || word == "mgr" || word == "serve" || word == "check";
}

// The arguments rearranged for the parser: the subcommand's name first,
// then everything else in the order given; and what is wrong with them
// before any parsing: an option without its value, an option given twice.
struct Arguments {
    std::vector<std::string> words;  // without the program's name
    std::string subcommand;          // "" when there is none
    std::string problem;             // "" when none
};

// Makes three passes over the words: find the subcommand, look for an option without its value,
// count the options allowed once. The last two stop at the first problem, which main reports
// without calling the parser. Each pass skips option values the same way, so that a value is not
// mistaken for an option or a subcommand.
Arguments Arrange(int argc, char** argv) {
    // An argc of 0 gives an empty list instead of stepping past the end of argv.
    std::vector<std::string> given(argv + (argc > 0 ? 1 : 0), argv + argc);
    Arguments result;
    // given.size() stands for "no subcommand found".
    std::size_t at = given.size();
    // The first word that is neither an option nor an option's value settles the search. In
    // "--module-dir run check c.xml" the word run is skipped as a directory and check, at index 2,
    // is the subcommand; in "c.xml run" the search ends at c.xml and finds none.
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string& word = given[i];
        // What follows "--" is positional by convention, so no subcommand is looked for there.
        if (word == "--") break;
        // A lone "-" is a plain word (run reads it as standard input), not an option.
        if (!word.empty() && word[0] == '-' && word.size() > 1) {
            const OptionInfo* option = FindOption(word);
            // An unknown option gives no hint about a value, and "--name=value" carries its own,
            // so neither makes the next word be skipped.
            if (option == nullptr || word.find('=') != std::string::npos) continue;
            if (option->value != nullptr) {
                ++i;
            } else if (std::string(option->name) == "--version" && i + 1 < given.size() &&
                       !IsSubcommand(given[i + 1]) && !given[i + 1].empty() && given[i + 1][0] != '-') {
                // Taken when the next word is neither a subcommand name, nor empty, nor dashed:
                // "--version host.xml" skips host.xml, while in "--version check" the word check
                // is left to be found as the subcommand.
                ++i;  // its CONFIG
            }
            continue;
        }
        if (IsSubcommand(word)) at = i;
        break;
    }
    if (at < given.size()) result.subcommand = given[at];
    // Stops at "--" or at the first problem, so a single message is reported.
    for (std::size_t i = 0; i < given.size() && given[i] != "--" && result.problem.empty(); ++i) {
        const OptionInfo* option = FindOption(given[i]);
        if (option == nullptr || option->value == nullptr || given[i].find('=') != std::string::npos) continue;
        // A known option in the value's place means the value was forgotten: "--service --json" is
        // reported as --service lacking its value, not as a service named "--json". Other dashed
        // words pass this test.
        if (i + 1 == given.size() || FindOption(given[i + 1]) != nullptr) {
            result.problem = std::string(option->name) + " needs a value: " + option->value;
        }
        ++i;
    }
    // Counted here so that a repeat is reported with its number of times, in the program's own
    // words.
    for (const char* once : kOnce) {
        if (!result.problem.empty()) break;
        int times = 0;
        for (std::size_t i = 0; i < given.size() && given[i] != "--"; ++i) {
            // Both spellings count; rfind from position 0 is a prefix test. In "--wait-ms 5
            // --wait-ms=9" the first word counts, 5 is skipped, and the third counts, giving 2.
            if (given[i] == once || given[i].rfind(std::string(once) + "=", 0) == 0) ++times;
            if (FindOption(given[i]) != nullptr && FindOption(given[i])->value != nullptr &&
                given[i].find('=') == std::string::npos) {
                ++i;  // a value, even one that reads like the option
            }
        }
        if (times > 1)
            result.problem = std::string(once) + " is given " + std::to_string(times) + " times; give it once";
    }
    if (at == given.size()) {
        result.words = given;
        return result;
    }
    // "--json run c.xml" becomes "run --json c.xml": the parser hands words after a subcommand's
    // name to that subcommand, so its own Common receives the option.
    result.words.push_back(given[at]);
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (i != at) result.words.push_back(given[i]);
    }
    return result;
}

// --wait-ms as given: a whole number of milliseconds that fits an int.
int WaitMs(const std::string& text) {
    // The largest int has 10 digits, so a longer text is refused before stoll could overflow; this
    // also refuses small numbers padded with zeros beyond 10 characters. Empty text, signs and
    // spaces are refused as well.
    bool digits = !text.empty() && text.size() <= 10;
    for (const char c : text) digits = digits && c >= '0' && c <= '9';
    // stoll runs only on digits. Ten of them can still be too large for an int: 3000000000 passes
    // the digit test and is refused here.
    if (!digits || std::stoll(text) > 2147483647) {
        throw refhost::Error("--wait-ms " + refhost::Quoted(text) +
                             ": give a whole number of milliseconds, from 0 to 2147483647");
    }
    return static_cast<int>(std::stoll(text));
}

// A size as given: a whole number of bytes, or of KiB, MiB or GiB with the
// suffix K, M or G; at least 1.
std::size_t Bytes(const std::string& option, const std::string& text) {
    const char unit = text.empty() ? '\0' : text.back();
    const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
    const std::string digits = shift != 0 ? text.substr(0, text.size() - 1) : text;
    bool valid = !digits.empty() && digits.size() <= 12;
    for (const char c : digits) valid = valid && c >= '0' && c <= '9';
    const unsigned long long value = valid ? std::stoull(digits) : 0;
    constexpr unsigned long long kMost = 1ULL << 40;
    if (!valid || value == 0 || value > (kMost >> shift) ||
        (value << shift) > static_cast<unsigned long long>(static_cast<std::size_t>(-1))) {
        throw refhost::Error(option + " " + refhost::Quoted(text) +
                             ": give a whole number of bytes from 1 to 1024G, optionally with K, M or G "
                             "(such as 128M)");
    }
    return static_cast<std::size_t>(value << shift);
}

// The three subcommands share one `config` string, which works because a command line holds at
// most one of them. ParseFailure looks the option up by the name "config".
void AddConfig(CLI::App* command, std::string& config) {
    command->add_option("config", config, "the host configuration file (XML)")->required();
}

// The first argument CLI11 could not place that reads as a subcommand name.
std::string UnknownSubcommand(const CLI::App& app) {
    // Dashed words are passed over, so that an unknown option is not reported as an unknown
    // subcommand.
    for (const std::string& argument : app.remaining()) {
        if (!argument.empty() && argument[0] != '-') return argument;
    }
    return "";
}

// The command line: the program, its three subcommands, and the variables
// the parsers fill. Made in place (the parsers keep pointers to the fields).
struct CommandLine {
    CLI::App app{
        "tiber-host: the reference host for tiber modules. It reads a host configuration (XML: the common\n"
        "configuration, module instances, endpoint services and pipes), loads and starts the modules, and\n"
        "then plays messages and management requests against them.",
        "tiber-host"};
    // Filled when no subcommand is given; otherwise Arrange has moved the options behind the
    // subcommand's name and they land in that one's Common.
    Common top;
    std::string versionConfig;
    // Its count tells that --version was given, which an empty versionConfig cannot, since CONFIG
    // is optional. Null until AddProgram has run.
    CLI::Option* version = nullptr;
    // The configuration file, whichever subcommand names it.
    std::string config;

    // Owned by `app`; this and the mgr and check pointers are null until AddRun, AddMgr and
    // AddCheck have run. ParseFailure and OptionsOf use all three unchecked, so the three calls
    // must come before parsing.
    CLI::App* run = nullptr;
    // Stays empty when MESSAGES is absent, which Run takes as standard input.
    std::string messages;
    Common runOptions;

    CLI::App* mgr = nullptr;
    std::string function;
    std::vector<std::string> params;
    Common mgrOptions;

    CLI::App* check = nullptr;
    Common checkOptions;

    // serve, and mgr --connect.
    CLI::App* serve = nullptr;
    std::string steps;
    Common serveOptions;
    tiberhost::ServeOptions admin;
    std::string maxBody;  // checked after parsing, to say what is wrong with it
    std::string connect;
};

void AddProgram(CommandLine& cl) {
    CLI::App& app = cl.app;
    // Checked after parsing, so that the message can name what was given instead.
    app.require_subcommand(0, 1);
    // Paths start with "/" on POSIX; never read them as Windows-style options.
    app.allow_windows_style_options(false);
    app.footer(
        "A subcommand's options go before or after its name.\n"
        "Examples:\n"
        "  tiber-host run examples/host.xml examples/messages.jsonl\n"
        "  tiber-host mgr examples/host.xml mf_GetTransformTable\n"
        "  tiber-host check examples/host.xml\n"
        "  tiber-host serve --admin 127.0.0.1:9901 examples/host.xml\n"
        "  tiber-host mgr --connect 127.0.0.1:9901 mf_GetTransformTable\n"
        "  tiber-host --version examples/host.xml\n"
        "Exit status: 0 success; 1 findings (check), a message not accounted for (run), or an answer that\n"
        "is not a success (mgr: a result other than 0, or a \"result\" column that does not say \"successful\");\n"
        "2 bad input, a module that fails to load or initialise, a usage error (one line on standard error,\n"
        "beginning \"tiber-host: error:\"); 3 mgr --connect: the host cannot be reached.\n" +
        tiberhost::ModuleSearchHelp());
    AddCommon(&app, cl.top, kJson | kVerbose | kModuleDir | kMaxConfigBytes);
    cl.version = app.add_option("--version", cl.versionConfig,
                                "print the version and exit; with CONFIG, also each module's name, version and "
                                "build stamp (its library is opened, nothing is started)")
                     ->expected(0, 1)
                     ->type_name("[CONFIG]");
}

void AddRun(CommandLine& cl) {
    CLI::App* run = cl.app.add_subcommand(
        "run",
        "Start the configured services and play the steps of MESSAGES (JSON lines; standard input when\n"
        "absent or -): print every delivery and management answer, and account for every message. When\n"
        "MESSAGES is a regular file, every step is checked, function names included, before the first is\n"
        "played; a terminal or a pipe is played step by step as it comes, and nothing of it is kept. A\n"
        "progress line goes to standard error when it is a terminal.");
    AddConfig(run, cl.config);
    run->add_option("messages", cl.messages, "the steps, one JSON object per line");
    AddCommon(run, cl.runOptions,
              kJson | kVerbose | kModuleDir | kWaitMs | kTransforms | kQuiet | kMaxConfigBytes | kMaxStepBytes);
    run->footer(
        "Steps: one JSON object a line; blank lines and lines whose first non-blank character is # are skipped.\n"
        "  {\"post\": SERVICE, \"from\": SENDER, \"items\": {TAG: {INDEX: VALUE, ...}, ...}}\n"
        "      posts a message to SERVICE as SENDER (an endpoint or a module service); a VALUE is a 32-bit\n"
        "      integer or a text, and {} is an item without values\n"
        "  {\"mgr\": SERVICE, \"function\": NUMBER or NAME, \"params\": {NAME: TEXT, ...}}\n"
        "      sends a management request to a module service (a number given as a parameter is its text)\n"
        "  {\"note\": TEXT}\n"
        "      prints TEXT as a heading (# TEXT)\n"
        "For example:\n"
        "  {\"post\": \"rewriter\", \"from\": \"gateway\", \"items\": {\"100\": {\"2\": \"backend\"}, \"3\": {\"0\": "
        "1}}}\n"
        "  {\"mgr\": \"rewriter\", \"function\": \"mf_AddTransformItem\", \"params\": {\"errno\": \"7\", "
        "\"errorinfo\": \"x\"}}\n"
        "  {\"note\": \"a heading for the output\"}\n"
        "A delivery's trace lines are the texts that services on the way added to the message (AddTrace),\n"
        "in order: a service on the base with a worker pool adds \"Push To NAME at:TAG\" as it queues the\n"
        "message and \"Pop From NAME\" as a worker takes it.\n"
        "Examples:\n"
        "  tiber-host run examples/host.xml examples/messages.jsonl\n"
        "  tiber-host run --quiet --json examples/host.xml examples/messages.jsonl\n"
        "  echo '{\"mgr\": \"rewriter\", \"function\": 5}' | tiber-host run examples/host.xml");
    cl.run = run;
}

void AddMgr(CommandLine& cl) {
    CLI::App* mgr = cl.app.add_subcommand(
        "mgr",
        "Start the configured services, send one management request to a module service, print the answer.\n"
        "FUNCTION is a number or a name (names are looked up with function 0, mf_GetFuncList). Parameters\n"
        "the function does not read, and parameters given twice, are told on standard error; the request\n"
        "is sent as given. Exit status 1 when the answer is not a success.");
    // Required unless --connect, which takes FUNCTION first (MgrWords).
    mgr->add_option("config", cl.config, "the host configuration file (XML); not with --connect");
    mgr->add_option("function", cl.function, "the management function: a number or a name");
    mgr->add_option("params", cl.params, "request parameters, each name=value");
    AddCommon(mgr, cl.mgrOptions, kJson | kVerbose | kModuleDir | kService | kTransforms | kMaxConfigBytes);
    mgr->add_option("--connect", cl.connect,
                    "send the request to the admin endpoint of a running tiber-host serve at ADDR instead of "
                    "starting the services (no CONFIG then); exit status 3 when it cannot be reached")
        ->type_name("ADDR");
    mgr->footer(
        "Examples:\n"
        "  tiber-host mgr examples/host.xml 2\n"
        "  tiber-host mgr examples/host.xml mf_AddTransformItem errno=42 'errorinfo=disk full'\n"
        "  tiber-host mgr --service rewriter --json examples/host.xml mf_GetFuncList\n"
        "  tiber-host mgr --transforms examples/host.xml 2\n"
        "  tiber-host mgr --connect 127.0.0.1:9901 mf_AddTransformItem errno=42 'errorinfo=disk full'");
    cl.mgr = mgr;
}

void AddServe(CommandLine& cl) {
    CLI::App* serve = cl.app.add_subcommand(
        "serve",
        tiberhost::HasAdminEndpoint()
            ? "Start the configured services as run does, play the steps of STEPS as they come (- for standard\n"
              "input; none without it), and keep running with an admin endpoint (HTTP, no TLS) through which\n"
              "the live services are read and managed, until SIGINT or SIGTERM: then stop the services in\n"
              "order, print the summary and exit 0. The address bound is told on standard error."
            : "This build has no admin endpoint: serve and mgr --connect are not available.");
    AddConfig(serve, cl.config);
    serve->add_option("steps", cl.steps, "the steps, one JSON object per line; - for standard input");
    AddCommon(serve, cl.serveOptions,
              kJson | kVerbose | kModuleDir | kWaitMs | kQuiet | kMaxConfigBytes | kMaxStepBytes);
    serve
        ->add_option("--admin", cl.admin.admin,
                     "where the endpoint listens: 127.0.0.1:PORT, [::1]:PORT or unix:PATH (a socket of mode 0600; "
                     "not on Windows); port 0 picks a free one (default 127.0.0.1:9901)")
        ->type_name("ADDR");
    serve->add_flag("--admin-allow-remote", cl.admin.allowRemote,
                    "listen on an address other than the loopback (anyone who reaches it can change the table)");
    serve
        ->add_option("--admin-max-body", cl.maxBody,
                     "the largest request body the endpoint takes, in bytes (default 1048576)")
        ->type_name("BYTES");
    serve->add_flag("--exit-at-eof", cl.admin.exitAtEof, "stop when the steps end, as run does (for scripts)");
    serve->footer(
        "Endpoints (JSON answers; a refused request gets a 4xx and {\"error\": ..., \"field\": ...}):\n"
        "  GET  /services                     services, their pipes and counters; endpoints' deliveries\n"
        "  POST /mgr/N?service=NAME           function N (a number or a name) with the body's parameters,\n"
        "                                     a form or a JSON object; answers as mgr --json does\n"
        "  GET  /transforms?service=NAME      the live table; &format=xml: the <transforms> section\n"
        "  POST /steps                        step lines, checked, then played in order; answers JSON lines\n"
        "  GET  /stats, /metrics, /healthz    counters as JSON, as Prometheus text (0.0.4); liveness\n"
        "A client has 5 seconds for each part of a request; 64 clients are answered at once.\n"
        "Examples:\n"
        "  tiber-host serve --admin 127.0.0.1:0 examples/host.xml\n"
        "  tiber-host mgr --connect 127.0.0.1:9901 mf_GetTransformTable\n"
        "  curl -s http://127.0.0.1:9901/metrics");
    cl.serve = serve;
}

void AddCheck(CommandLine& cl) {
    CLI::App* check = cl.app.add_subcommand(
        "check",
        "Read the configuration without loading anything and report, with file:line, what run would refuse\n"
        "and what the module will make of it: a library= or path= that names no file (searched for as run\n"
        "does), a library that does not export Get<entry>Info (with the entry names it has), a <common>\n"
        "whose AppInfo is missing or incomplete (init will fail), a <module> without <config> (an assertion\n"
        "line at every start), every transform the module will skip (no errno or no error_info), every\n"
        "errno that is not a plain decimal number or is out of range (and the number it is stored under),\n"
        "repeated numbers (the later text wins), empty texts, and <transforms> sections after the first.\n"
        "Exit 1 when something is found, 0 when clean.");
    AddConfig(check, cl.config);
    AddCommon(check, cl.checkOptions, kJson | kVerbose | kModuleDir | kMaxConfigBytes);
    check->footer(
        "-v writes how many numbers each module instance's table will hold to standard error.\n"
        "Example:\n  tiber-host check examples/host.xml");
    cl.check = check;
}

// What a command line that did not parse gets: the help or version text it
// asked for, or one line naming what was wrong and the subcommand it was
// for. The parser's own texts are not shown: they name internals (a
// positional's variable, a validator's range as a 309-digit number).
int ParseFailure(CommandLine& cl, const Arguments& arguments, const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return cl.app.exit(error) == 0 ? tiberhost::kExitOk : tiberhost::kExitError;
    }
    CLI::App* used = &cl.app;
    for (CLI::App* command : {cl.run, cl.mgr, cl.serve, cl.check}) {
        if (command->parsed()) used = command;
    }
    std::cout.flush();
    const std::string name = used == &cl.app ? "" : used->get_name();
    const std::string help = " (see tiber-host" + (name.empty() ? "" : " " + name) + " --help)";
    const auto fail = [&](const std::string& what) {
        std::cerr << "tiber-host: error: " << what << help << '\n';
        return tiberhost::kExitError;
    };
    if (used == &cl.app) {
        const std::string unknown = UnknownSubcommand(cl.app);
        if (!unknown.empty()) {
            std::cerr << "tiber-host: error: unknown subcommand " << refhost::Quoted(unknown)
                      << " (the subcommands are run, mgr, serve and check; see tiber-host --help)\n";
            return tiberhost::kExitError;
        }
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (used == cl.mgr && cl.mgr->get_option("config")->count() > 0) {
            return fail("mgr needs FUNCTION, a number or a name such as mf_GetFuncList");
        }
        if (!name.empty()) return fail(name + " needs CONFIG, the host configuration file (XML)");
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The first argument, in the order given, that the parser left.
        const std::vector<std::string> left = used->remaining();
        for (const std::string& word : arguments.words) {
            if (std::find(left.begin(), left.end(), word) == left.end()) continue;
            if (word.size() > 1 && word[0] == '-') {
                const OptionInfo* option = FindOption(word);
                if (option == nullptr) return fail("unknown option " + refhost::Quoted(word.substr(0, word.find('='))));
                return fail(std::string(option->name) + " does not apply to " +
                            (name.empty() ? "the program alone" : name) + " (it is for " + option->usedBy + ")");
            }
            if (name == "run")
                return fail("unexpected argument " + refhost::Quoted(word) + ": run takes CONFIG and MESSAGES");
            if (name == "serve")
                return fail("unexpected argument " + refhost::Quoted(word) + ": serve takes CONFIG and STEPS");
            if (name == "check")
                return fail("unexpected argument " + refhost::Quoted(word) + ": check takes CONFIG alone");
            return fail("unexpected argument " + refhost::Quoted(word));
        }
    }
    return fail(error.what());
}

// Whether option `name` was given, even with an empty value, wherever the
// parser took it.
bool Given(const CommandLine& cl, const char* name) {
    for (const CLI::App* command : {static_cast<const CLI::App*>(&cl.app), static_cast<const CLI::App*>(cl.run),
                                    static_cast<const CLI::App*>(cl.mgr), static_cast<const CLI::App*>(cl.serve),
                                    static_cast<const CLI::App*>(cl.check)}) {
        const CLI::Option* option = command->get_option_no_throw(name);
        if (option != nullptr && option->count() > 0) return true;
    }
    return false;
}

// The options given, before the subcommand or after it.
tiberhost::Options OptionsOf(const CommandLine& cl) {
    Common common = cl.top;
    for (const auto& [command, options] : {std::pair<CLI::App*, const Common*>{cl.run, &cl.runOptions},
                                           std::pair<CLI::App*, const Common*>{cl.mgr, &cl.mgrOptions},
                                           std::pair<CLI::App*, const Common*>{cl.serve, &cl.serveOptions},
                                           std::pair<CLI::App*, const Common*>{cl.check, &cl.checkOptions}}) {
        if (command->parsed()) common = *options;
    }
    tiberhost::Options options;
    for (const std::string& directory : common.moduleDirs) {
        std::error_code error;
        if (!std::filesystem::is_directory(directory, error)) {
            std::cerr << "tiber-host: warning: --module-dir " << refhost::Quoted(directory)
                      << " is not a directory; no module is looked for there\n";
        }
    }
    options.search =
        tiberhost::ModuleSearch(common.moduleDirs, std::getenv("TIBER_MODULE_DIR"), tiberhost::ProgramDirectory());
    options.json = common.json;
    options.verbose = common.verbose;
    options.progress = tiberhost::StandardErrorIsTerminal();
    options.outputIsTerminal = tiberhost::StandardOutputIsTerminal();
    if (cl.run->get_option("--wait-ms")->count() > 0 || cl.serve->get_option("--wait-ms")->count() > 0) {
        options.waitMs = WaitMs(common.waitMs);
    }
    options.transforms = common.transforms;
    options.quiet = common.quiet;
    if (Given(cl, "--max-config-bytes")) options.maxConfigBytes = Bytes("--max-config-bytes", common.maxConfigBytes);
    if (Given(cl, "--max-step-bytes")) options.maxStepBytes = Bytes("--max-step-bytes", common.maxStepBytes);
    return options;
}

// --admin-max-body as given: a whole number of bytes, at least 1.
std::size_t MaxBody(const std::string& text) {
    bool digits = !text.empty() && text.size() <= 15;
    for (const char c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoull(text) == 0) {
        throw refhost::Error("--admin-max-body " + refhost::Quoted(text) +
                             ": give a whole number of bytes, from 1 to 999999999999999");
    }
    return static_cast<std::size_t>(std::stoull(text));
}

// What mgr lacks of its words: CONFIG and FUNCTION, or with --connect
// FUNCTION (taken from the first word); "" when nothing.
std::string MgrWordsMissing(const CommandLine& cl) {
    if (!cl.mgr->parsed()) return "";
    if (cl.mgr->get_option("--connect")->count() > 0) {
        return cl.config.empty() ? "mgr --connect needs FUNCTION, a number or a name such as mf_GetFuncList" : "";
    }
    if (cl.mgr->get_option("config")->count() == 0) return "mgr needs CONFIG, the host configuration file (XML)";
    if (cl.mgr->get_option("function")->count() == 0) {
        return "mgr needs FUNCTION, a number or a name such as mf_GetFuncList";
    }
    return "";
}

// Runs what the command line asks for; throws what the commands throw.
int Dispatch(const CommandLine& cl, const tiberhost::Options& options) {
    if (cl.version->count() > 0) return tiberhost::Version(TIBER_HOST_VERSION, cl.versionConfig, options);
    if (cl.run->parsed()) return tiberhost::Run(cl.config, cl.messages, options);
    if (cl.mgr->parsed() && cl.mgr->get_option("--connect")->count() > 0) {
        // Without CONFIG, the first word is FUNCTION and the rest parameters.
        std::vector<std::string> params = cl.params;
        if (!cl.function.empty()) params.insert(params.begin(), cl.function);
        return tiberhost::MgrConnect(cl.connect, cl.mgrOptions.service, cl.config, params, options);
    }
    if (cl.mgr->parsed()) {
        return tiberhost::Mgr(cl.config, cl.function, cl.params, cl.mgrOptions.service, options);
    }
    if (cl.serve->parsed()) {
        tiberhost::ServeOptions admin = cl.admin;
        if (cl.serve->get_option("--admin-max-body")->count() > 0) admin.maxBody = MaxBody(cl.maxBody);
        return tiberhost::Serve(cl.config, cl.steps, options, admin);
    }
    if (cl.check->parsed()) return tiberhost::Check(cl.config, options);
    std::cerr << "tiber-host: error: a subcommand is required: run, mgr, serve or check (see tiber-host --help)\n";
    return tiberhost::kExitError;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    AddProgram(cl);
    AddRun(cl);
    AddMgr(cl);
    AddCheck(cl);
    AddServe(cl);
    const Arguments arguments = Arrange(argc, argv);
    if (!arguments.problem.empty()) {
        std::cerr << "tiber-host: error: " << arguments.problem << " (see tiber-host"
                  << (arguments.subcommand.empty() ? "" : " " + arguments.subcommand) << " --help)\n";
        return tiberhost::kExitError;
    }
    try {
        // The parser takes the words last first.
        std::vector<std::string> reversed(arguments.words.rbegin(), arguments.words.rend());
        cl.app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return ParseFailure(cl, arguments, error);
    }
    if (const std::string missing = MgrWordsMissing(cl); !missing.empty()) {
        std::cerr << "tiber-host: error: " << missing << " (see tiber-host mgr --help)\n";
        return tiberhost::kExitError;
    }
    try {
        tiberhost::Options options = OptionsOf(cl);
        // With --json, what anybody else writes to standard output goes to
        // standard error.
        tiberhost::ReportOutput output(options.json);
        if (output.error() != nullptr) std::cerr << "tiber-host: warning: --json: " << output.error() << '\n';
        options.out = &output.stream();
        return Dispatch(cl, options);
    } catch (const refhost::Error& error) {
        std::cout.flush();
        std::cerr << "tiber-host: error: " << error.what() << '\n';
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "tiber-host: internal error: " << error.what() << '\n';
    }
    return tiberhost::kExitError;
}
