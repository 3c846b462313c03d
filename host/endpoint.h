// A named stand-in for another bus service, to wire a module's service to.
//
// Ownership: an accepted message belongs to the endpoint. It is kept in the
// inbox (TakeInbox hands it on; the destructor releases what is left) or,
// when a handler is set, passed to the handler, which then owns it. A
// refused message stays with the caller and is not kept. The endpoint does
// not count references: AddRef and Release return 1 and do nothing, and the
// object lives as long as its owner keeps it.
//
// Threads: every operation may be called from any thread. The handler runs
// on the posting thread, outside the endpoint's lock, so it may post again.
//
// The interface operations never throw (running out of memory ends the
// process); an exception leaving the handler also ends it.
#ifndef HOST_ENDPOINT_H
#define HOST_ENDPOINT_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tiber/message.h"
#include "tiber/service.h"

namespace host {

class Endpoint final : public IMessageService {
public:
    // Takes over an accepted message.
    using Handler = std::function<void(IEsbMessage* message, IMessageService* sender)>;

    struct Post {
        IEsbMessage* message;  // only for identity: it may be gone by now
        IMessageService* sender;
        int32_t result;  // what PostMsg answered
    };
    enum class Op { kSetFather, kSetChild, kJoinNeighbours };
    struct Call {
        Op op;
        IMessageService* service;  // the argument; null for kJoinNeighbours
    };

    explicit Endpoint(std::string name = "endpoint");
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
    ~Endpoint();

    // Answers tiber::kIdMessageService with this object.
    int32_t QueryInterface(const char* id, void** out) noexcept override;
    int32_t AddRef() noexcept override;
    int32_t Release() noexcept override;

    // Records the post; answers the refusal result when one is set, else
    // takes the message and answers 0.
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) noexcept override;
    // Record the call, keep the neighbour, answer 0.
    int32_t SetFather(IMessageService* service) noexcept override;
    int32_t SetChild(IMessageService* service) noexcept override;
    // Records the call, then tells the father its new child and the child its
    // new father (the neighbours are not forgotten here). Answers 0.
    int32_t JoinNeighbours() noexcept override;
    const char* GetServiceName() noexcept override;
    // A null name is kept as "".
    void SetServiceName(const char* name) noexcept override;
    // The value given to SetStatus (initially 0).
    int32_t GetStatus() noexcept override;
    int32_t ReservedHookA() noexcept override;  // 0
    int32_t ReservedHookB() noexcept override;  // 0

    // A non-zero result makes PostMsg refuse with it; 0 accepts again.
    void RefuseWith(int32_t result);
    // Replaces the inbox for messages accepted from now on; an empty handler
    // goes back to the inbox.
    void SetHandler(Handler handler);
    void SetStatus(int32_t status);

    // Hands over the messages in the inbox, oldest first; the caller owns them.
    std::vector<IEsbMessage*> TakeInbox();
    std::size_t inboxSize() const;
    // Every PostMsg since the last TakePosts, accepted or refused, in order.
    std::vector<Post> posts() const;
    // Hands over what posts() would answer and forgets it, so that a long run
    // does not keep a record of every post.
    std::vector<Post> TakePosts();
    // Every PostMsg so far, taken or not.
    std::size_t postCount() const;
    // Waits until `count` posts have been dealt with (a handler's have
    // returned); false when that did not happen within `timeout`.
    bool WaitForPosts(std::size_t count, std::chrono::milliseconds timeout) const;

    IMessageService* father() const;
    IMessageService* child() const;
    int fatherCalls() const;
    int childCalls() const;
    // SetFather, SetChild and JoinNeighbours calls, in order.
    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable dealt_;
    std::string name_;
    int32_t status_ = 0;
    int32_t refuse_ = 0;
    Handler handler_;
    std::vector<IEsbMessage*> inbox_;
    std::vector<Post> posts_;
    std::size_t postTotal_ = 0;
    std::size_t dealtCount_ = 0;
    IMessageService* father_ = nullptr;
    IMessageService* child_ = nullptr;
    int fatherCalls_ = 0;
    int childCalls_ = 0;
    std::vector<Call> calls_;
};

}  // namespace host

#endif
