/*
 * Stores messages as items by tag and values by index, and logs their release. Each value keeps
 * both a text and a number, set together, so reading either form needs no conversion. A Message
 * lives from Create to its first Release, which calls the observer before deleting it.
 * ReleaseLog::OnReleased files the message's id under the holder that the current thread has set
 * with ReleaseLog::As.
 */
#include "host/message.h"

#include "rules/number.h"

#include <atomic>
#include <cstdlib>
#include <limits>

namespace host {
namespace {

// Only uniqueness matters, so relaxed increments are enough. Counting starts at 1.
std::atomic<uint64_t> g_nextId{1};

// Serialises observer calls of all messages.
std::recursive_mutex& ObserverLock() {
    // Recursive, because an observer may release another message from within OnReleased, which
    // takes this lock again on the same thread.
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace

const char* Item::GetString(int32_t index) noexcept {
    const auto it = values_.find(index);
    // The pointer refers to the stored text, so changing this value can invalidate it.
    return it == values_.end() ? "" : it->second.text.c_str();
}

int32_t Item::GetInt(int32_t index) noexcept {
    const auto it = values_.find(index);
    return it == values_.end() ? 0 : it->second.number;
}

int32_t Item::SetString(const char* text, int32_t index) noexcept {
    SetText(index, text == nullptr ? std::string_view() : std::string_view(text));
    return 0;
}

void Item::SetInt(int32_t index, int32_t value) {
    Value& slot = values_[index];
    slot.kind = Value::Kind::kInt;
    // Both forms are written: 42 is also readable as "42".
    slot.text = std::to_string(value);
    slot.number = value;
}

void Item::SetText(int32_t index, std::string_view text) {
    Value& slot = values_[index];
    slot.kind = Value::Kind::kText;
    slot.text.assign(text.data(), text.size());
    // Parsed from the stored copy, because a string_view need not end in a null character.
    slot.number = tiber::ParseInt32(slot.text.c_str());
}

bool Item::Has(int32_t index) const {
    return values_.count(index) != 0;
}

Message* Message::Create(MessageObserver* observer) {
    return new Message(observer);
}

Message::Message(MessageObserver* observer)
    : id_(g_nextId.fetch_add(1, std::memory_order_relaxed)), observer_(observer) {}

int32_t Message::QueryInterface(const char* /*id*/, void** out) noexcept {
    if (out != nullptr) *out = nullptr;
    return 0;
}

int32_t Message::AddRef() noexcept {
    // Nothing is counted: after AddRef, a single Release still deletes the message.
    return 1;
}

int32_t Message::Release() noexcept {
    if (observer_ != nullptr) {
        std::lock_guard<std::recursive_mutex> guard(ObserverLock());
        // The message is still whole here, so the observer can read its items; it must not keep
        // the reference, as deletion follows.
        observer_->OnReleased(*this);
    }
    delete this;
    return 0;
}

Item* Message::GetItem(int32_t tag) noexcept {
    // Asking for an absent tag adds an empty item, after which IsExist answers 1. Find looks
    // without adding.
    return &items_[tag];
}

int32_t Message::IsExist(int32_t tag) noexcept {
    return Has(tag) ? 1 : 0;
}

int32_t Message::AddTrace(const char* text) noexcept {
    traces_.emplace_back(text == nullptr ? "" : text);
    return 0;
}

void Message::SetInt(int32_t tag, int32_t index, int32_t value) {
    items_[tag].SetInt(index, value);
}

void Message::SetText(int32_t tag, int32_t index, std::string_view text) {
    items_[tag].SetText(index, text);
}

const Value* Message::Find(int32_t tag, int32_t index) const {
    const auto item = items_.find(tag);
    if (item == items_.end()) return nullptr;
    const auto value = item->second.values().find(index);
    return value == item->second.values().end() ? nullptr : &value->second;
}

std::string Message::Text(int32_t tag, int32_t index) const {
    const Value* value = Find(tag, index);
    // An absent value and an empty text look the same here; Find tells them apart.
    return value == nullptr ? std::string() : value->text;
}

int32_t Message::Int(int32_t tag, int32_t index) const {
    const Value* value = Find(tag, index);
    return value == nullptr ? 0 : value->number;
}

bool Message::Has(int32_t tag) const {
    return items_.count(tag) != 0;
}

namespace {

int& CurrentHolder() {
    // One holder per thread, so a scope opened on one thread does not affect releases on another.
    static thread_local int holder = ReleaseLog::kOther;
    return holder;
}

}  // namespace

// Scopes nest: the previous holder is saved and comes back when this one ends. Construct and
// destroy it on the same thread, innermost first.
ReleaseLog::As::As(int holder) : saved_(CurrentHolder()) {
    CurrentHolder() = holder;
}

ReleaseLog::As::~As() {
    CurrentHolder() = saved_;
}

void ReleaseLog::OnReleased(Message& message) {
    const int holder = CurrentHolder();
    // Runs before mutex_ is taken, so the inspector may query this log, which does not yet include
    // the current release. It runs even when nothing is kept.
    if (inspector_) inspector_(message, holder);
    if (keep_ == Keep::kNothing) return;
    std::lock_guard<std::mutex> guard(mutex_);
    ids_.push_back(message.id());
    // The first release of an id creates its entry; a further one raises the count and replaces
    // the holder. Two releases of one id thus make count() 2 but messages() 1.
    Fate& fate = fates_[message.id()];
    ++fate.releases;
    fate.holder = holder;
}

std::vector<uint64_t> ReleaseLog::ids() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return ids_;
}

std::size_t ReleaseLog::count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return ids_.size();
}

std::size_t ReleaseLog::messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return fates_.size();
}

std::size_t ReleaseLog::CountOf(uint64_t id) const {
    return static_cast<std::size_t>(FateOf(id).releases);
}

ReleaseLog::Fate ReleaseLog::FateOf(uint64_t id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = fates_.find(id);
    // An id never logged yields a default Fate and adds no entry.
    return it == fates_.end() ? Fate{} : it->second;
}

}  // namespace host
