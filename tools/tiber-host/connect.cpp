// `tiber-host mgr --connect`: the management request of `mgr`, sent to the
// admin endpoint of a running `tiber-host serve`.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#endif

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "refhost/error.h"
#include "rules/mgr_fields.h"
#include "tools/tiber-host/admin_address.h"
#include "tools/tiber-host/manage.h"
#include "tools/tiber-host/serve.h"
#include "tools/tiber-host/steps.h"

namespace tiberhost {
namespace {

using Json = nlohmann::json;
using refhost::Error;
using refhost::Quoted;

// How long to wait for the connection, and for the answer: a request waits
// its turn behind the step being played, which may wait for a message.
constexpr time_t kConnectSeconds = 5;
constexpr time_t kAnswerSeconds = 60;

// The host cannot be reached, or what answers is not its endpoint.
struct Unreachable {
    std::string message;
};

std::string Why(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection:
            return "nothing listens there";
        case httplib::Error::ConnectionTimeout:
            return "no connection within " + std::to_string(kConnectSeconds) + " s";
        case httplib::Error::Read:
            return "the connection ended, or stayed silent for " + std::to_string(kAnswerSeconds) +
                   " s, before the answer";
        case httplib::Error::Write:
            return "the request could not be sent";
        default:
            return "the request failed (" + httplib::to_string(error) + ")";
    }
}

class Connection {
public:
    explicit Connection(AdminAddress address) : address_(std::move(address)), client_(address_.host, address_.port) {
#if !defined(_WIN32)
        if (address_.kind == AdminAddress::Kind::kUnix) client_.set_address_family(AF_UNIX);
#endif
        client_.set_connection_timeout(kConnectSeconds, 0);
        client_.set_read_timeout(kAnswerSeconds, 0);
        client_.set_write_timeout(kAnswerSeconds, 0);
        client_.set_keep_alive(true);
    }

    // The answer's JSON object; throws Unreachable, or Error with the
    // endpoint's message for a request it refused.
    Json Post(const std::string& path, const Json& body) {
        const httplib::Result result = client_.Post(path, body.dump(), "application/json");
        if (!result) {
            throw Unreachable{"cannot reach the host at " + address_.ToString() + ": " + Why(result.error()) +
                              " (is tiber-host serve running there?)"};
        }
        Json answer = Json::parse(result->body, nullptr, false);
        const bool ours = answer.is_object() && (result->status == 200 || answer.contains("error"));
        if (!ours) {
            throw Unreachable{"what answers at " + address_.ToString() + " is not a tiber-host admin endpoint (HTTP " +
                              std::to_string(result->status) + ")"};
        }
        if (result->status != 200) throw Error(answer.value("error", std::string("HTTP error")));
        return answer;
    }

private:
    AdminAddress address_;
    httplib::Client client_;
};

std::string MgrPath(const std::string& function, const std::string& service) {
    std::string path = "/mgr/" + httplib::detail::encode_url(function);
    if (!service.empty()) path += "?service=" + httplib::detail::encode_query_param(service);
    return path;
}

// The endpoint's answer as the local mgr has it.
Outcome OutcomeOf(const Json& answer) {
    Outcome outcome;
    outcome.number = answer.at("function").get<int32_t>();
    outcome.name = answer.value("name", std::string());
    outcome.result = answer.at("result").get<int32_t>();
    for (const Json& column : answer.at("columns")) {
        const std::string type = column.at("type").get<std::string>();
        outcome.answer.AddField(column.at("name").get<std::string>().c_str(), type.empty() ? 'S' : type[0], 255, 4);
    }
    for (const Json& row : answer.at("rows")) {
        for (const Json& value : row) {
            if (value.is_number_integer()) {
                outcome.answer.AddInt(value.get<int32_t>());
            } else {
                outcome.answer.AddString(value.get<std::string>().c_str());
            }
        }
    }
    for (const Json& name : answer.at("reads")) outcome.asked.insert(name.get<std::string>());
    return outcome;
}

// The name of function `function` of the service, through function 0.
std::string NameThere(Connection& connection, const std::string& function, const std::string& service) {
    const FunctionRef ref = ParseFunctionRef(function);
    if (!ref.number) return ref.name;
    const Outcome list =
        OutcomeOf(connection.Post(MgrPath(std::to_string(tiber::kGetFuncList.number), service), Json::object()));
    for (std::size_t row = 0; row < list.answer.rowCount(); ++row) {
        const host::AnswerValue* number = list.answer.At(row, tiber::kFunctionIdField);
        const host::AnswerValue* name = list.answer.At(row, tiber::kFunctionNameField);
        if (number != nullptr && name != nullptr && number->ToString() == std::to_string(*ref.number)) {
            return name->ToString();
        }
    }
    return "";
}

}  // namespace

int MgrConnect(const std::string& address, const std::string& service, const std::string& function,
               const std::vector<std::string>& params, const Options& options) {
    const AdminAddress where = ParseAdminAddress(address, "--connect");
    if (where.kind != AdminAddress::Kind::kUnix && where.port == 0) {
        throw Error("--connect " + Quoted(address) + ": give the port the host listens on, not 0");
    }
    const std::vector<std::pair<std::string, std::string>> parameters = MgrParameters(params);
    if (function.empty()) throw Error("FUNCTION is empty: give a number or a name such as mf_GetFuncList");
    // The request carries each name once, with its last value, as the local one does.
    Json body = Json::object();
    for (const auto& [name, value] : parameters) body[name] = value;
    try {
        Connection connection(where);
        if (options.transforms) CheckListing(function, NameThere(connection, function, service));
        const Json answer = connection.Post(MgrPath(function, service), body);
        return TellAnswer(answer.at("service").get<std::string>(), OutcomeOf(answer), parameters, options);
    } catch (const Unreachable& unreachable) {
        options.out->flush();
        std::cerr << "tiber-host: error: " << unreachable.message << '\n';
        return kExitUnreachable;
    } catch (const Json::exception& error) {
        options.out->flush();
        std::cerr << "tiber-host: error: the answer from " << where.ToString()
                  << " is not a management answer: " << error.what() << '\n';
        return kExitUnreachable;
    }
}

}  // namespace tiberhost
