// One module service driven the way a host drives it.
//
// Start-up, in this order:
//   Open      the library and record 0 of Get<entry>Info (or borrow a
//             module opened elsewhere);
//   Make      record.instance(), then QueryInterface for the message
//             service, "com.quarnel.tiber.IoC" and "com.quarnel.tiber.Manager";
//   Prepare   SetConfigObject("plugin") and ("pub"); SetDependService with
//             the factory for the id the record's dependency names, when
//             that is another one, and for "com.quarnel.tiber.esbmessagefactory"
//             always; SetServiceName; record.init;
//   Wire      SetChild(child), then SetFather(father), per pipe;
//   Start     Control(1, 0, 0).
// Shut-down: Stop (Control(2, 0, 0), to a started service only), Join
// (JoinNeighbours), Release, Unload (a library the session opened itself).
// End() runs the shut-down steps still due, in that order; a host of several
// services runs each step over all of them before the next, so that a
// service's neighbours stay alive until no service can call them any more.
//
// Failures: a step that can fail returns false (Init: its non-zero result)
// and leaves error() saying what went wrong, for the caller to react in its
// own way. Nothing here throws or ends the process.
//
// Trace: when given, the trace callback hears each call just before the
// module sees it (and init's answer after it), one line each, without the
// service's name.
//
// Ownership: the session owns the service object (ended with Release) and
// a library it opened; a borrowed module, the configuration nodes, the
// factory and the neighbours belong to the caller and must outlive the
// service. Not copyable, not movable: the trace may refer to the owner.
//
// Threads: one thread drives a session; once it is started, the service's
// own operations may be called from any thread.
#ifndef HOST_SESSION_H
#define HOST_SESSION_H

#include <cstdint>
#include <functional>
#include <string>

#include "host/module_loader.h"
#include "tiber/tiber.h"

namespace host {

class Session {
public:
    using Trace = std::function<void(const std::string& line)>;

    // What Prepare hands in. `plugin` may be null (left out); `shown*` name
    // the nodes in the trace only ("<config> of line 8").
    struct Setup {
        IConfigObject* plugin = nullptr;
        IConfigObject* pub = nullptr;
        IMsgFactory* factory = nullptr;
        std::string name;
        std::string pluginShown;
        std::string pubShown;
    };

    // A session that opens its own library with Open().
    explicit Session(Trace trace = nullptr);
    // A session on `module`, which is open and stays open longer than the
    // session.
    explicit Session(LoadedModule& module, Trace trace = nullptr);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();  // End()

    // Opens `path` and reads record 0 of module `entryName`. Only for a
    // session without a borrowed module.
    bool Open(const std::string& path, const std::string& entryName);
    // The service object and its three facets. False when the module made
    // none or a facet is missing; what was made is kept for Release.
    bool Make();
    // One configuration node; a null node is left out.
    void Configure(const char* kind, IConfigObject* node, const std::string& shown = "");
    void ProvideFactory(IMsgFactory* factory);
    void Name(const std::string& name);
    // record.init; its result (0: success).
    int32_t Init();
    // Configure plugin and pub, ProvideFactory, Name, Init; Init's result.
    int32_t Prepare(const Setup& setup);
    // False when SetChild or SetFather answered non-zero (SetFather is not
    // called after a refused SetChild). The names are for the trace and the
    // error text.
    bool Wire(IMessageService* father, IMessageService* child, const std::string& fatherName = "",
              const std::string& childName = "");
    void Start();

    void Stop() noexcept;
    void Join() noexcept;
    // Release's answer; 0 when no service was made.
    int32_t Release() noexcept;
    void Unload() noexcept;
    void End() noexcept;

    const ModuleInfo& info() const { return module_->info(); }
    LoadedModule& module() { return *module_; }
    // The library file opened; "" for a borrowed module.
    const std::string& library() const { return library_; }
    IKnown* known() const { return known_; }
    IMessageService* service() const { return service_; }
    IIoC* ioc() const { return ioc_; }
    IManager* manager() const { return manager_; }
    bool started() const { return started_; }
    const std::string& error() const { return error_; }

private:
    void* Facet(const char* id);
    void Note(const std::string& line) const;

    LoadedModule own_;
    LoadedModule* module_;
    bool borrowed_;
    std::string library_;
    Trace trace_;
    IKnown* known_ = nullptr;
    IMessageService* service_ = nullptr;
    IIoC* ioc_ = nullptr;
    IManager* manager_ = nullptr;
    bool started_ = false;
    std::string error_;
};

}  // namespace host

#endif
