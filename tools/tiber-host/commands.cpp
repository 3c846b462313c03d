#include "tools/tiber-host/commands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "host/manager.h"
#include "refhost/error.h"
#include "refhost/host.h"
#include "refhost/host_config.h"
#include "refhost/transform_check.h"
#include "tools/tiber-host/report.h"
#include "tools/tiber-host/steps.h"

namespace tiberhost {
namespace {

using refhost::Error;
using refhost::Quoted;

refhost::HostOptions HostOptionsOf(const Options& options) {
  refhost::HostOptions result;
  result.search = options.search;
  result.settleTimeout = std::chrono::milliseconds(options.waitMs);
  result.trace = options.verbose ? &std::cerr : nullptr;
  return result;
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The function's number, resolving a name through function 0.
int32_t Resolve(refhost::Host& host, const std::string& service, const FunctionRef& function) {
  if (function.number) return *function.number;
  const std::map<int32_t, std::string>& functions = host.Functions(service);
  std::vector<std::string> names;
  for (const auto& [number, name] : functions) {
    if (name == function.name) return number;
    names.push_back(name);
  }
  throw Error("service " + Quoted(service) + " has no management function " + Quoted(function.name) +
              (names.empty() ? std::string(" (its function 0 lists none)") : " (it offers: " + Join(names) + ")"));
}

std::string NameOf(refhost::Host& host, const std::string& service, int32_t number) {
  const std::map<int32_t, std::string>& functions = host.Functions(service);
  const auto it = functions.find(number);
  return it == functions.end() ? std::string() : it->second;
}

struct Outcome {
  int32_t number;
  std::string name;
  int32_t result;
  host::MgrAnswer answer;
};

Outcome Manage(refhost::Host& host, const std::string& service, const FunctionRef& function,
               const std::vector<std::pair<std::string, std::string>>& params) {
  Outcome outcome;
  outcome.number = Resolve(host, service, function);
  outcome.name = NameOf(host, service, outcome.number);
  host::MgrRequest request;
  request.SetInt("function_id", outcome.number);
  for (const auto& [name, value] : params) request.Set(name, value);
  outcome.result = host.Request(service, request, outcome.answer);
  return outcome;
}

std::vector<Step> LoadSteps(const std::string& path, const refhost::HostConfig& config) {
  if (path.empty() || path == "-") return ReadSteps(std::cin, "<stdin>", config);
  std::ifstream in(path);
  if (!in) throw Error(path + ": cannot open: " + std::strerror(errno));
  return ReadSteps(in, path, config);
}

// Reports what is left, and says loudly when a message went missing.
int Finish(refhost::Host& host, Report& report) {
  host.Stop();
  report.Events(host.ledger().TakeEvents());
  const refhost::Counts counts = host.ledger().counts();
  report.Summary(counts);
  std::cout.flush();
  if (counts.accounted()) return kExitOk;
  std::cerr << "tiber-host: ACCOUNTING MISMATCH: posted " << counts.posted << " but delivered "
            << counts.delivered << " + refused " << counts.refused << " + unrouted " << counts.unrouted
            << " = " << counts.delivered + counts.refused + counts.unrouted;
  if (counts.pending() != 0) std::cerr << "; " << counts.pending() << " still held by a module";
  if (counts.stray != 0) std::cerr << "; " << counts.stray << " stray deliveries";
  std::cerr << '\n';
  return kExitFound;
}

}  // namespace

int Run(const std::string& configPath, const std::string& messagesPath, const Options& options) {
  const refhost::HostConfig config = refhost::HostConfig::Load(configPath);
  const std::vector<Step> steps = LoadSteps(messagesPath, config);
  const std::string source = messagesPath.empty() || messagesPath == "-" ? "<stdin>" : messagesPath;

  refhost::Host host(config, HostOptionsOf(options));
  host.Start();
  Report report(std::cout, options.json);
  report.Started(host.services());
  for (const Step& step : steps) {
    try {
      switch (step.kind) {
        case Step::Kind::kNote:
          report.Note(step.line, step.text);
          break;
        case Step::Kind::kPost: {
          const uint64_t serial = host.Post(step.from, step.to, step.items);
          report.Posted(step.line, serial, step.from, step.to, step.items);
          report.Events(host.ledger().TakeEvents());
          if (!host.ledger().Released(serial)) report.Pending(serial);
          break;
        }
        case Step::Kind::kMgr: {
          const Outcome outcome = Manage(host, step.service, step.function, step.params);
          report.Answer(step.line, step.service, outcome.number, outcome.name, outcome.result, outcome.answer);
          report.Events(host.ledger().TakeEvents());
          break;
        }
      }
    } catch (const Error& error) {
      const std::string message = refhost::Where(source, step.line) + ": " + error.what();
      Finish(host, report);
      throw Error(message);
    }
    std::cout.flush();
  }
  return Finish(host, report);
}

int Mgr(const std::string& configPath, const std::string& function, const std::vector<std::string>& params,
        const std::string& service, const Options& options) {
  const refhost::HostConfig config = refhost::HostConfig::Load(configPath);
  std::string target = service;
  if (target.empty()) {
    const std::vector<std::string> names = config.ModuleNames();
    if (names.size() != 1) {
      throw Error(configPath + " has " + std::to_string(names.size()) + " module services (" + Join(names) +
                  "); name one with --service");
    }
    target = names.front();
  } else if (config.FindModule(target) == nullptr) {
    throw Error("--service " + Quoted(target) +
                (config.FindEndpoint(target) != nullptr ? " is an endpoint; management requests go to module services"
                                                        : " names no module service in " + configPath));
  }
  std::vector<std::pair<std::string, std::string>> parameters;
  for (const std::string& param : params) {
    const std::size_t equals = param.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw Error("parameter " + Quoted(param) + " is not name=value");
    }
    const std::string name = param.substr(0, equals);
    if (name == "function_id") throw Error("parameter function_id is set from FUNCTION; leave it out");
    parameters.emplace_back(name, param.substr(equals + 1));
  }
  if (function.empty()) throw Error("FUNCTION is empty: give a number or a name such as mf_GetFuncList");

  refhost::Host host(config, HostOptionsOf(options));
  host.Start();
  const Outcome outcome = Manage(host, target, ParseFunctionRef(function), parameters);
  Report report(std::cout, options.json);
  report.Answer(0, target, outcome.number, outcome.name, outcome.result, outcome.answer);
  host.Stop();
  return outcome.result == 0 ? kExitOk : kExitFound;
}

int Check(const std::string& configPath) {
  const refhost::HostConfig config = refhost::HostConfig::Load(configPath);
  const std::vector<refhost::Finding> findings = refhost::CheckTransforms(config);
  for (const refhost::Finding& finding : findings) {
    std::cout << config.Where(finding.line) << ": " << finding.service << ": " << finding.message << '\n';
  }
  if (findings.empty()) {
    std::cout << configPath << ": no findings in the transforms of " << config.modules().size()
              << " module instance(s)\n";
    return kExitOk;
  }
  std::cout << findings.size() << " finding(s)\n";
  return kExitFound;
}

}  // namespace tiberhost
