// Bus messages as the host makes them.
//
// Ownership: a Message lives on the heap and ends with its Release(), which
// first tells the observer given at creation and then deletes the message.
// Whoever holds a message releases it exactly once; a second Release is a
// use after free. Items and the texts they hand out belong to the message.
//
// Threads: a message is used by one thread at a time (it is handed over
// together with its ownership). Ids are unique across threads, and observer
// calls are serialised by one process-wide lock, so an observer needs no
// locking of its own for OnReleased. An observer must not wait, inside
// OnReleased, for another thread that releases messages.
//
// The interface operations never throw; running out of memory inside one of
// them ends the process.
#ifndef HOST_MESSAGE_H
#define HOST_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tiber/message.h"

namespace host {

class Message;

// Told about every message just before it is deleted.
class MessageObserver {
public:
    virtual ~MessageObserver() = default;
    virtual void OnReleased(Message& message) = 0;
};

// One value of an item. `text` always holds the value as text (the decimal
// form of an integer), `number` as an integer (a text parsed by tiber::ParseInt32, rules/number.h).
struct Value {
    enum class Kind { kText, kInt };
    Kind kind = Kind::kText;
    std::string text;
    int32_t number = 0;
};

class Item final : public IEsbItem {
public:
    Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // "" when unset; the pointer stays valid until this index is set again.
    const char* GetString(int32_t index) noexcept override;
    // 0 when unset.
    int32_t GetInt(int32_t index) noexcept override;
    // A null text stores "". Returns 0.
    int32_t SetString(const char* text, int32_t index) noexcept override;

    void SetInt(int32_t index, int32_t value);
    void SetText(int32_t index, std::string_view text);
    bool Has(int32_t index) const;
    // By index, ascending.
    const std::map<int32_t, Value>& values() const { return values_; }

private:
    std::map<int32_t, Value> values_;
};

class Message final : public IEsbMessage {
public:
    // A new, empty message; `observer` (may be null) must outlive it.
    static Message* Create(MessageObserver* observer = nullptr);

    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // Answers no interface: writes null to `*out` and returns 0.
    int32_t QueryInterface(const char* id, void** out) noexcept override;
    // No reference counting: returns 1.
    int32_t AddRef() noexcept override;
    // Tells the observer, deletes the message, returns 0.
    int32_t Release() noexcept override;

    // Creates the item when absent; never null; stable while the message lives.
    Item* GetItem(int32_t tag) noexcept override;
    int32_t IsExist(int32_t tag) noexcept override;
    // Keeps a copy of `text` (null keeps ""). Returns 0.
    int32_t AddTrace(const char* text) noexcept override;

    // Unique among all messages of the process; never 0.
    uint64_t id() const { return id_; }

    // Set values, creating the item when absent.
    void SetInt(int32_t tag, int32_t index, int32_t value);
    void SetText(int32_t tag, int32_t index, std::string_view text);
    // Read values without creating anything: "" / 0 when unset.
    std::string Text(int32_t tag, int32_t index) const;
    int32_t Int(int32_t tag, int32_t index) const;
    bool Has(int32_t tag) const;

    // By tag, ascending.
    const std::map<int32_t, Item>& items() const { return items_; }
    const std::vector<std::string>& traces() const { return traces_; }

private:
    explicit Message(MessageObserver* observer);
    ~Message() = default;

    const Value* Find(int32_t tag, int32_t index) const;

    uint64_t id_;
    MessageObserver* observer_;
    std::map<int32_t, Item> items_;
    std::vector<std::string> traces_;
};

// Releases a message when it goes out of scope, for code that owns one.
struct MessageReleaser {
    void operator()(Message* message) const noexcept {
        if (message != nullptr) message->Release();
    }
};
using MessagePtr = std::unique_ptr<Message, MessageReleaser>;

inline MessagePtr MakeMessage(MessageObserver* observer = nullptr) {
    return MessagePtr(Message::Create(observer));
}

// The record of who let go of each message, and how often: the one release
// observer of the host side. Every release is recorded by message id, with
// its holder: releases a thread makes inside a ReleaseLog::As scope are that
// holder's, any other (by a module, by a poster that kept a refused message,
// by a queue handed back) is kOther's. A correct program releases every
// message exactly once.
//
// An optional inspector sees each message as it is released, with its
// holder, before the release is recorded: on the releasing thread, under
// the process-wide observer lock, so it may read the message's final
// contents. Set it before the first message is made.
//
// Threads: the readings may be taken from any thread.
class ReleaseLog : public MessageObserver {
public:
    // What the log keeps: every release, or nothing (only the inspector sees
    // the releases: for an observer that keeps a compact account of its own
    // over a long run).
    enum class Keep { kRecords, kNothing };
    explicit ReleaseLog(Keep keep = Keep::kRecords) : keep_(keep) {}

    // The holder of releases not marked with As.
    static constexpr int kOther = -1;

    struct Fate {
        int releases = 0;
        int holder = kOther;  // the holder of the last release
    };

    using Inspector = std::function<void(Message& message, int holder)>;

    // Marks releases made on this thread during the scope as `holder`'s.
    class As {
    public:
        explicit As(int holder);
        ~As();
        As(const As&) = delete;
        As& operator=(const As&) = delete;

    private:
        int saved_;
    };

    void SetInspector(Inspector inspector) { inspector_ = std::move(inspector); }

    void OnReleased(Message& message) final;

    // Ids in the order the messages were released.
    std::vector<uint64_t> ids() const;
    // Releases recorded, all messages together.
    std::size_t count() const;
    // Distinct messages released.
    std::size_t messages() const;
    // How often the message with `id` was released (a correct program: 0 or 1).
    std::size_t CountOf(uint64_t id) const;
    // The record of message `id`; releases == 0 when it was never released.
    Fate FateOf(uint64_t id) const;

private:
    Keep keep_;
    Inspector inspector_;
    mutable std::mutex mutex_;
    std::vector<uint64_t> ids_;
    std::unordered_map<uint64_t, Fate> fates_;
};

}  // namespace host

#endif
