// tiber-host: loads the modules a host configuration names, drives their
// services, and plays messages and management requests against them.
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
#include "tools/tiber-host/module_dirs.h"

namespace {

namespace fs = std::filesystem;

// Where a module given by library name is looked for, in this order: each
// --module-dir, $TIBER_MODULE_DIR, the build tree beside this executable,
// the install tree beside it, the configured install directory.
refhost::LibrarySearch SearchFor(const std::vector<std::string>& moduleDirs, const char* argv0) {
  refhost::LibrarySearch search;
  search.suffix = TIBER_HOST_MODULE_SUFFIX;
  search.directories = moduleDirs;
  if (const char* env = std::getenv("TIBER_MODULE_DIR"); env != nullptr && env[0] != '\0') {
    search.directories.emplace_back(env);
  }
  // Only a path tells where the executable is; a bare name came through PATH.
  const fs::path self(argv0 != nullptr ? argv0 : "");
  if (self.has_parent_path()) {
    std::error_code error;
    const fs::path directory = fs::absolute(self.parent_path(), error);
    if (!error) {
      search.directories.push_back((directory / TIBER_HOST_BUILD_MODULE_DIR).lexically_normal().string());
      search.directories.push_back((directory / TIBER_HOST_INSTALLED_MODULE_DIR).lexically_normal().string());
    }
  }
  search.directories.emplace_back(TIBER_HOST_INSTALL_MODULE_DIR);
  return search;
}

struct Shared {
  std::string config;
  std::vector<std::string> moduleDirs;
  bool json = false;
  bool verbose = false;
  int waitMs = 2000;
};

void AddConfig(CLI::App* command, Shared& shared) {
  command->add_option("config", shared.config, "the host configuration file (XML)")->required();
}

void AddHostOptions(CLI::App* command, Shared& shared) {
  command->add_option("--module-dir", shared.moduleDirs,
                      "a directory to search for modules given by library name (repeatable; searched first)")
      ->allow_extra_args(false);
  command->add_flag("--json", shared.json, "print JSON lines instead of text");
  command->add_flag("-v,--verbose", shared.verbose, "write each start-up and shut-down step to standard error");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "tiber-host: the reference host for tiber modules. It reads a host configuration (XML: the common\n"
      "configuration, module instances, endpoint services and pipes), loads and starts the modules, and\n"
      "then plays messages and management requests against them.",
      "tiber-host"};
  app.require_subcommand(1);
  // Paths start with "/" on POSIX; never read them as Windows-style options.
  app.allow_windows_style_options(false);
  app.footer(
      "Examples:\n"
      "  tiber-host run examples/host.xml examples/messages.jsonl\n"
      "  tiber-host mgr examples/host.xml mf_GetTransformTable\n"
      "  tiber-host check examples/host.xml\n"
      "Exit status: 0 success; 1 findings (check), a message not accounted for (run) or a non-zero\n"
      "management result (mgr); 2 bad input, a module that fails to load or initialise, a usage error.");

  Shared shared;
  std::string messages;
  CLI::App* run = app.add_subcommand(
      "run",
      "Start the configured services, play the steps of MESSAGES (JSON lines; standard input when absent\n"
      "or -) against them, print every delivery and management answer, and account for every message.");
  AddConfig(run, shared);
  run->add_option("messages", messages, "the steps, one JSON object per line");
  AddHostOptions(run, shared);
  run->add_option("--wait-ms", shared.waitMs, "how long to wait for each posted message to be released (default 2000)")
      ->check(CLI::NonNegativeNumber);
  run->footer(
      "Steps:\n"
      "  {\"post\": \"rewriter\", \"from\": \"gateway\", \"items\": {\"100\": {\"2\": \"backend\"}, \"3\": {\"0\": 1}}}\n"
      "  {\"mgr\": \"rewriter\", \"function\": \"mf_AddTransformItem\", \"params\": {\"errno\": \"7\", \"errorinfo\": \"x\"}}\n"
      "  {\"note\": \"a heading for the output\"}\n"
      "Example:\n"
      "  tiber-host run examples/host.xml examples/messages.jsonl\n"
      "  echo '{\"mgr\": \"rewriter\", \"function\": 5}' | tiber-host run examples/host.xml");

  std::string function;
  std::vector<std::string> params;
  std::string service;
  CLI::App* mgr = app.add_subcommand(
      "mgr",
      "Start the configured services, send one management request to a module service, print the answer.\n"
      "FUNCTION is a number or a name (names are looked up with function 0, mf_GetFuncList).");
  AddConfig(mgr, shared);
  mgr->add_option("function", function, "the management function: a number or a name")->required();
  mgr->add_option("params", params, "request parameters, each name=value");
  mgr->add_option("--service", service, "the module service to ask (needed when there are several)");
  AddHostOptions(mgr, shared);
  mgr->footer(
      "Examples:\n"
      "  tiber-host mgr examples/host.xml 2\n"
      "  tiber-host mgr examples/host.xml mf_AddTransformItem errno=42 'errorinfo=disk full'\n"
      "  tiber-host mgr --service rewriter --json examples/host.xml mf_GetFuncList");

  CLI::App* check = app.add_subcommand(
      "check",
      "Read the configuration without loading anything and report, with file:line, every transform the\n"
      "module will skip (no errno or no error_info), every errno that is not a plain decimal number (and\n"
      "the number it is stored under), repeated numbers (the later text wins), and empty texts.\n"
      "Exit 1 when something is found, 0 when clean.");
  AddConfig(check, shared);
  check->footer("Example:\n  tiber-host check examples/host.xml");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? tiberhost::kExitOk : tiberhost::kExitError;
  }

  tiberhost::Options options;
  options.search = SearchFor(shared.moduleDirs, argc > 0 ? argv[0] : nullptr);
  options.json = shared.json;
  options.verbose = shared.verbose;
  options.waitMs = shared.waitMs;
  try {
    if (run->parsed()) return tiberhost::Run(shared.config, messages, options);
    if (mgr->parsed()) return tiberhost::Mgr(shared.config, function, params, service, options);
    return tiberhost::Check(shared.config);
  } catch (const refhost::Error& error) {
    std::cout.flush();
    std::cerr << "tiber-host: error: " << error.what() << '\n';
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "tiber-host: internal error: " << error.what() << '\n';
  }
  return tiberhost::kExitError;
}
