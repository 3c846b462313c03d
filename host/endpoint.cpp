/*
 * Records what other services call on it and disposes of the messages they post. PostMsg notes
 * each post under mutex_, then refuses it, puts it in the inbox or runs the handler with the lock
 * released. postTotal_ rises when a post arrives and dealtCount_ when its outcome is settled;
 * WaitForPosts sleeps on the second. SetFather and SetChild just store a neighbour, and
 * JoinNeighbours later introduces the stored two to each other.
 */
#include "host/endpoint.h"

#include <cstring>
#include <utility>

#include "tiber/ids.h"

namespace host {

Endpoint::Endpoint(std::string name) : name_(std::move(name)) {}

Endpoint::~Endpoint() {
    // PostMsg keeps null messages out of the inbox, so no test is needed here. No lock is taken:
    // other threads must be done with the object by now.
    for (IEsbMessage* message : inbox_) message->Release();
}

int32_t Endpoint::QueryInterface(const char* id, void** out) noexcept {
    if (out == nullptr) return 0;
    // Ids are compared by their text, not their address. Here 1 means found and 0 not found.
    if (id != nullptr && std::strcmp(id, tiber::kIdMessageService) == 0) {
        *out = static_cast<IMessageService*>(this);
        return 1;
    }
    *out = nullptr;
    return 0;
}

int32_t Endpoint::AddRef() noexcept {
    return 1;
}

int32_t Endpoint::Release() noexcept {
    return 1;
}

int32_t Endpoint::PostMsg(IEsbMessage* message, IMessageService* sender) noexcept {
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Recorded before the handler runs, so a post made from inside a handler comes after the
        // one that caused it. refuse_ is also the answer for an accepted post, being 0 then.
        posts_.push_back(Post{message, sender, refuse_});
        ++postTotal_;
        if (refuse_ != 0) {
            ++dealtCount_;
            dealt_.notify_all();
            return refuse_;
        }
        if (!handler_) {
            // A null message is recorded and counted but leaves nothing in the inbox.
            if (message != nullptr) inbox_.push_back(message);
            ++dealtCount_;
            dealt_.notify_all();
            return 0;
        }
        // A copy, so that SetHandler may replace the original while this call is still running it.
        handler = handler_;
    }
    handler(message, sender);
    std::lock_guard<std::mutex> guard(mutex_);
    // Counted only after the handler returns. If a handler posts here once more, the inner post is
    // dealt with first: postTotal_ is 2 while dealtCount_ is 1.
    ++dealtCount_;
    dealt_.notify_all();
    return 0;
}

int32_t Endpoint::SetFather(IMessageService* service) noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    father_ = service;
    ++fatherCalls_;
    calls_.push_back(Call{Op::kSetFather, service});
    return 0;
}

int32_t Endpoint::SetChild(IMessageService* service) noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    child_ = service;
    ++childCalls_;
    calls_.push_back(Call{Op::kSetChild, service});
    return 0;
}

int32_t Endpoint::JoinNeighbours() noexcept {
    IMessageService* father = nullptr;
    IMessageService* child = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(Call{Op::kJoinNeighbours, nullptr});
        father = father_;
        child = child_;
    }
    // Called without the lock, since a neighbour may call back into this endpoint. With father A
    // and child B, A gets child B and B gets father A, which takes this endpoint out of the chain.
    // A missing neighbour is passed on as null.
    if (father != nullptr) father->SetChild(child);
    if (child != nullptr) child->SetFather(father);
    return 0;
}

const char* Endpoint::GetServiceName() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    // The pointer refers to name_'s own buffer and is good only until the next SetServiceName.
    return name_.c_str();
}

void Endpoint::SetServiceName(const char* name) noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    name_ = name == nullptr ? "" : name;
}

int32_t Endpoint::GetStatus() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    return status_;
}

int32_t Endpoint::ReservedHookA() noexcept {
    return 0;
}

int32_t Endpoint::ReservedHookB() noexcept {
    return 0;
}

void Endpoint::RefuseWith(int32_t result) {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse_ = result;
}

void Endpoint::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    handler_ = std::move(handler);
}

void Endpoint::SetStatus(int32_t status) {
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = status;
}

std::vector<IEsbMessage*> Endpoint::TakeInbox() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The inbox is left empty, so the destructor will not release messages the caller now owns.
    return std::exchange(inbox_, {});
}

std::size_t Endpoint::inboxSize() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return inbox_.size();
}

std::vector<Endpoint::Post> Endpoint::posts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return posts_;
}

std::vector<Endpoint::Post> Endpoint::TakePosts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(posts_, {});
}

std::size_t Endpoint::postCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return postTotal_;
}

bool Endpoint::WaitForPosts(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // count is a total since construction, not a number of further posts: after 3 are dealt with,
    // waiting for 2 more means passing 5. A total already reached returns at once.
    return dealt_.wait_for(lock, timeout, [&] { return dealtCount_ >= count; });
}

IMessageService* Endpoint::father() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return father_;
}

IMessageService* Endpoint::child() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return child_;
}

int Endpoint::fatherCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return fatherCalls_;
}

int Endpoint::childCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return childCalls_;
}

std::vector<Endpoint::Call> Endpoint::calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

}  // namespace host
