// The module as a host drives it, for measurements: the library opened with
// the host's loader, a service made through the record's entry points,
// configured, initialised, started and wired to bench sinks.
//
// Ownership: the library stays open for the whole process; a RelayRig owns
// its service (stopped and released in the destructor), its configuration
// and its sinks. The sinks are heap objects of their own, as a host's
// services are, at a placement (placement.h) given to the constructor.
//
// Threads: construction, wiring and destruction on one thread; Relay and
// the operator calls may then run on any number of threads at once.
#ifndef BENCH_RELAY_RIG_H
#define BENCH_RELAY_RIG_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/host_calls.h"
#include "bench/placement.h"
#include "host/config.h"
#include "host/queue.h"
#include "host/session.h"
#include "tiber/tiber.h"

namespace bench {

// Which build of the module: the one that ships, the variant with its table
// under std::shared_mutex (the baseline of the lock's figures), or the
// shipped sources linked into the measuring program (kInProcess: the same
// code, made with `new` and driven through the same host calls, so that a
// measurement can also read what the service keeps for reclamation).
enum class TableLockKind { kShipped, kSharedMutex, kInProcess };

// A new service of the module floor (bench/module_floor.cpp: the host calls
// of one rewriting relay, made from inside a library of its own), posting
// to `destination` and writing `text`, both kept and not owned; released
// with its Release. Exits the process with a message when the library
// cannot be opened.
IMessageService* NewModuleFloor(IMessageService* destination, const char* text);

class RelayRig {
public:
    // A service whose table holds `entries` numbers (0, 7, 14, ...) and
    // that sits in `children` pipes, all with the same father. Exits the
    // process with a message when the module cannot be loaded or started.
    // `textBytes` above 0 pads every text to that many bytes.
    // TIBER_BENCH_MODULE, when set, names the shipped module to open instead
    // of the one of this build (to measure another build with the same rig).
    // `placement` places every sink (see placement.h).
    RelayRig(int entries, int children, TableLockKind kind = TableLockKind::kShipped, std::size_t textBytes = 0,
             int placement = 0);
    ~RelayRig();
    RelayRig(const RelayRig&) = delete;
    RelayRig& operator=(const RelayRig&) = delete;

    IMessageService* service() const { return m_service; }
    BenchSink& father() { return *m_father; }
    // The child formed last: the one a walk of the pipe list meets last.
    BenchSink& lastChild() { return *m_children.back(); }
    BenchSink& stranger() { return *m_stranger; }
    // A number in the table, near its middle, and its text.
    int32_t tableNumber() const { return m_number; }
    const std::string& tableText() const { return m_text; }

    // A message from the father to the last child: code 1 and a number in
    // the table (the rewrite path) or code 0 (passed on unchanged).
    void FillForChild(BenchMessage& message, bool rewrite) const;

    // Operator changes through the management functions.
    void AddEntry(int32_t number, const std::string& text);
    void RemoveEntry(int32_t number);
    // "mf_GetTransformTable" into `answer`; the function's result.
    int32_t ListTable(IMgrAnswer* answer);
    // How long the service's init took (the table's load), in seconds.
    double initSeconds() const { return m_initSeconds; }
    // Bytes retired and not yet freed by the service (kInProcess only; -1
    // for a loaded library, whose service this program cannot ask).
    long long RetiredBytes() const;

private:
    std::string TextOf(int32_t number) const;

    host::MsgFactory m_factory;
    std::unique_ptr<host::ConfigDocument> m_plugin;
    std::unique_ptr<host::ConfigDocument> m_pub;
    // Ended in the destructor's body: the sinks, declared after it, must
    // outlive the service.
    host::Session m_session;
    // kInProcess: the service object, released in the destructor.
    IKnown* m_inProcess = nullptr;
    IMessageService* m_service = nullptr;
    IManager* m_manager = nullptr;
    Placed<BenchSink> m_father;
    Placed<BenchSink> m_stranger;
    std::vector<Placed<BenchSink>> m_children;
    int32_t m_number = 0;
    double m_initSeconds = 0;
    std::string m_text;
    std::size_t m_textBytes = 0;
};

}  // namespace bench

#endif
