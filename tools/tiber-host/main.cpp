// tiber-host: loads the modules a host configuration names, drives their
// services, and plays messages and management requests against them.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "refhost/error.h"
#include "tools/tiber-host/commands.h"
#include "tools/tiber-host/module_search.h"
#include "tools/tiber-host/progress.h"

#ifndef TIBER_HOST_VERSION
#error "TIBER_HOST_VERSION is the project's version, defined by the build"
#endif

namespace {

// The options every subcommand that uses them takes, before or after its
// name: each command line parser (the program's and each subcommand's)
// fills its own, and they are merged after parsing.
struct Common {
  bool json = false;
  bool verbose = false;
  std::vector<std::string> moduleDirs;
};

enum Uses : unsigned { kJson = 1, kVerbose = 2, kModuleDir = 4, kAll = 7 };

void AddCommon(CLI::App* command, Common& common, unsigned uses) {
  if (uses & kModuleDir) {
    command->add_option("--module-dir", common.moduleDirs,
                        "a directory to search for modules given by library name (repeatable; searched first)")
        ->allow_extra_args(false);
  }
  if (uses & kJson) command->add_flag("--json", common.json, "print JSON lines instead of text");
  if (uses & kVerbose) {
    command->add_flag("-v,--verbose", common.verbose, "write each start-up and shut-down call to standard error");
  }
}

void AddConfig(CLI::App* command, std::string& config) {
  command->add_option("config", config, "the host configuration file (XML)")->required();
}

// The first argument CLI11 could not place that reads as a subcommand name.
std::string UnknownSubcommand(const CLI::App& app) {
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
  Common top;
  std::string versionConfig;
  CLI::Option* version = nullptr;
  // The configuration file, whichever subcommand names it.
  std::string config;

  CLI::App* run = nullptr;
  std::string messages;
  int waitMs = 2000;
  Common runOptions;

  CLI::App* mgr = nullptr;
  std::string function;
  std::vector<std::string> params;
  std::string service;
  Common mgrOptions;

  CLI::App* check = nullptr;
  Common checkOptions;
};

void AddProgram(CommandLine& cl) {
  CLI::App& app = cl.app;
  // Checked after parsing, so that the message can name what was given instead.
  app.require_subcommand(0, 1);
  // Paths start with "/" on POSIX; never read them as Windows-style options.
  app.allow_windows_style_options(false);
  app.footer(
      "--json, -v and --module-dir go before or after the subcommand.\n"
      "Examples:\n"
      "  tiber-host run examples/host.xml examples/messages.jsonl\n"
      "  tiber-host mgr examples/host.xml mf_GetTransformTable\n"
      "  tiber-host check examples/host.xml\n"
      "  tiber-host --version examples/host.xml\n"
      "Exit status: 0 success; 1 findings (check), a message not accounted for (run) or a non-zero\n"
      "management result (mgr); 2 bad input, a module that fails to load or initialise, a usage error.\n" +
      tiberhost::ModuleSearchHelp());
  AddCommon(&app, cl.top, kAll);
  cl.version = app.add_option("--version", cl.versionConfig,
                              "print the version and exit; with CONFIG, also each module's name, version and "
                              "build stamp (its library is opened, nothing is started)")
                   ->expected(0, 1)
                   ->type_name("[CONFIG]");
}

void AddRun(CommandLine& cl) {
  CLI::App* run = cl.app.add_subcommand(
      "run",
      "Start the configured services, check every step of MESSAGES (JSON lines; standard input when absent\n"
      "or -), function names included, then play them: print every delivery and management answer, and\n"
      "account for every message. A progress line goes to standard error when it is a terminal.");
  AddConfig(run, cl.config);
  run->add_option("messages", cl.messages, "the steps, one JSON object per line");
  AddCommon(run, cl.runOptions, kAll);
  run->add_option("--wait-ms", cl.waitMs, "how long to wait for each posted message to be released (default 2000)")
      ->check(CLI::NonNegativeNumber);
  run->footer(
      "Steps:\n"
      "  {\"post\": \"rewriter\", \"from\": \"gateway\", \"items\": {\"100\": {\"2\": \"backend\"}, \"3\": {\"0\": 1}}}\n"
      "  {\"mgr\": \"rewriter\", \"function\": \"mf_AddTransformItem\", \"params\": {\"errno\": \"7\", \"errorinfo\": \"x\"}}\n"
      "  {\"note\": \"a heading for the output\"}\n"
      "Example:\n"
      "  tiber-host run examples/host.xml examples/messages.jsonl\n"
      "  echo '{\"mgr\": \"rewriter\", \"function\": 5}' | tiber-host run examples/host.xml");
  cl.run = run;
}

void AddMgr(CommandLine& cl) {
  CLI::App* mgr = cl.app.add_subcommand(
      "mgr",
      "Start the configured services, send one management request to a module service, print the answer.\n"
      "FUNCTION is a number or a name (names are looked up with function 0, mf_GetFuncList).");
  AddConfig(mgr, cl.config);
  mgr->add_option("function", cl.function, "the management function: a number or a name")->required();
  mgr->add_option("params", cl.params, "request parameters, each name=value");
  mgr->add_option("--service", cl.service, "the module service to ask (needed when there are several)");
  AddCommon(mgr, cl.mgrOptions, kAll);
  mgr->footer(
      "Examples:\n"
      "  tiber-host mgr examples/host.xml 2\n"
      "  tiber-host mgr examples/host.xml mf_AddTransformItem errno=42 'errorinfo=disk full'\n"
      "  tiber-host mgr --service rewriter --json examples/host.xml mf_GetFuncList");
  cl.mgr = mgr;
}

void AddCheck(CommandLine& cl) {
  CLI::App* check = cl.app.add_subcommand(
      "check",
      "Read the configuration without loading anything and report, with file:line, what the module will\n"
      "make of it: a <common> whose AppInfo is missing or incomplete (init will fail), a <module> without\n"
      "<config> (an assertion line at every start), every transform the module will skip (no errno or no\n"
      "error_info), every errno that is not a plain decimal number or is out of range (and the number it is\n"
      "stored under), repeated numbers (the later text wins), empty texts, and <transforms> sections after\n"
      "the first. Exit 1 when something is found, 0 when clean.");
  AddConfig(check, cl.config);
  AddCommon(check, cl.checkOptions, kJson | kVerbose);
  check->footer(
      "-v writes how many numbers each module instance's table will hold to standard error.\n"
      "Example:\n  tiber-host check examples/host.xml");
  cl.check = check;
}

// What a command line that did not parse gets: the help or version text it
// asked for, or a usage error naming the subcommand it was for.
int ParseFailure(CommandLine& cl, const CLI::ParseError& error) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    return cl.app.exit(error) == 0 ? tiberhost::kExitOk : tiberhost::kExitError;
  }
  CLI::App* used = &cl.app;
  for (CLI::App* command : {cl.run, cl.mgr, cl.check}) {
    if (command->parsed()) used = command;
  }
  std::cout.flush();
  const std::string unknown = used == &cl.app ? UnknownSubcommand(cl.app) : "";
  if (!unknown.empty()) {
    std::cerr << "tiber-host: error: unknown subcommand " << refhost::Quoted(unknown)
              << " (the subcommands are run, mgr and check; see tiber-host --help)\n";
  } else {
    std::cerr << "tiber-host: error: " << error.what() << " (see tiber-host"
              << (used == &cl.app ? "" : " " + used->get_name()) << " --help)\n";
  }
  return tiberhost::kExitError;
}

// The common options given before the subcommand merged with those after it.
tiberhost::Options OptionsOf(const CommandLine& cl) {
  Common common = cl.top;
  for (const auto& [command, options] : {std::pair<CLI::App*, const Common*>{cl.run, &cl.runOptions},
                                         std::pair<CLI::App*, const Common*>{cl.mgr, &cl.mgrOptions},
                                         std::pair<CLI::App*, const Common*>{cl.check, &cl.checkOptions}}) {
    if (!command->parsed()) continue;
    common.json = common.json || options->json;
    common.verbose = common.verbose || options->verbose;
    common.moduleDirs.insert(common.moduleDirs.end(), options->moduleDirs.begin(), options->moduleDirs.end());
  }
  tiberhost::Options options;
  options.search = tiberhost::ModuleSearch(common.moduleDirs, std::getenv("TIBER_MODULE_DIR"),
                                           tiberhost::ProgramDirectory());
  options.json = common.json;
  options.verbose = common.verbose;
  options.progress = tiberhost::StandardErrorIsTerminal();
  options.waitMs = cl.waitMs;
  return options;
}

// Runs what the command line asks for; throws what the commands throw.
int Dispatch(const CommandLine& cl, const tiberhost::Options& options) {
  if (cl.version->count() > 0) return tiberhost::Version(TIBER_HOST_VERSION, cl.versionConfig, options);
  if (cl.run->parsed()) return tiberhost::Run(cl.config, cl.messages, options);
  if (cl.mgr->parsed()) return tiberhost::Mgr(cl.config, cl.function, cl.params, cl.service, options);
  if (cl.check->parsed()) return tiberhost::Check(cl.config, options);
  std::cerr << "tiber-host: error: a subcommand is required: run, mgr or check (see tiber-host --help)\n";
  return tiberhost::kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl;
  AddProgram(cl);
  AddRun(cl);
  AddMgr(cl);
  AddCheck(cl);
  try {
    cl.app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return ParseFailure(cl, error);
  }
  try {
    return Dispatch(cl, OptionsOf(cl));
  } catch (const refhost::Error& error) {
    std::cout.flush();
    std::cerr << "tiber-host: error: " << error.what() << '\n';
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "tiber-host: internal error: " << error.what() << '\n';
  }
  return tiberhost::kExitError;
}
