// Host objects for measurements: a message whose items are fixed slots (no
// allocation, no map look-up: as cheap as a host's message can be) and a
// destination that accepts every message and keeps nothing, so that one
// message can be relayed again and again.
//
// Threads: a BenchMessage is used by one thread at a time, like a host's
// message; a BenchSink may be posted to from any number of threads and
// writes nothing shared.
#ifndef BENCH_BENCH_HOST_H
#define BENCH_BENCH_HOST_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "bench/message_items.h"
#include "tiber/tiber.h"

namespace bench {

// Four values per item, each an integer and a text of up to kTextSize-1 bytes.
class BenchItem final : public IEsbItem {
public:
    static constexpr std::size_t kValues = 4;
    static constexpr std::size_t kTextSize = 320;

    const char* GetString(int32_t index) override { return m_text[Index(index)]; }
    int32_t GetInt(int32_t index) override { return m_int[Index(index)]; }
    int32_t SetString(const char* text, int32_t index) override {
        char* field = m_text[Index(index)];
        const std::size_t size = text != nullptr ? strnlen(text, kTextSize - 1) : 0;
        std::memcpy(field, text != nullptr ? text : "", size);
        field[size] = '\0';
        m_set = true;
        return 0;
    }

    void SetInt(int32_t index, int32_t value) {
        m_int[Index(index)] = value;
        m_set = true;
    }
    bool IsSet() const { return m_set; }
    void Unset() { m_set = false; }

private:
    static std::size_t Index(int32_t index) { return static_cast<std::size_t>(index) & (kValues - 1); }

    int32_t m_int[kValues] = {};
    char m_text[kValues][kTextSize] = {};
    bool m_set = false;
};

// Items 3, 19, 20 and 100 in fixed slots; any other tag shares a spare slot.
// Release() only counts: the message outlives every relay of it.
class BenchMessage final : public IEsbMessage {
public:
    int32_t QueryInterface(const char*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override {
        ++m_releases;
        return 0;
    }
    IEsbItem* GetItem(int32_t tag) override { return &Slot(tag); }
    int32_t IsExist(int32_t tag) override { return Slot(tag).IsSet() ? 1 : 0; }
    int32_t AddTrace(const char*) override { return 0; }

    BenchItem& Slot(int32_t tag) {
        switch (tag) {
            case kTagCode:
                return m_items[0];
            case kTagErrorNumber:
                return m_items[1];
            case kTagErrorText:
                return m_items[2];
            case kTagDestination:
                return m_items[3];
            default:
                return m_items[4];
        }
    }
    long releases() const { return m_releases; }

private:
    BenchItem m_items[5];
    long m_releases = 0;
};

// A BenchMessage that brings a host call into the relay: item 3 holds 0 and
// calls `onRead` each time the relay reads its number, which it does inside
// its epoch section (a hook that waits keeps the relay there). Past its
// construction the message itself allocates nothing.
class CodeHookMessage final : public IEsbMessage {
public:
    CodeHookMessage(std::function<void()> onRead, const char* destination) : m_code(std::move(onRead)) {
        m_fixed.Slot(kTagDestination).SetString(destination, kDestinationIndex);
    }
    int32_t QueryInterface(const char* id, void** out) override { return m_fixed.QueryInterface(id, out); }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return m_fixed.Release(); }
    IEsbItem* GetItem(int32_t tag) override {
        return tag == kTagCode ? static_cast<IEsbItem*>(&m_code) : m_fixed.GetItem(tag);
    }
    int32_t IsExist(int32_t tag) override { return tag == kTagCode ? 1 : m_fixed.IsExist(tag); }
    int32_t AddTrace(const char* trace) override { return m_fixed.AddTrace(trace); }
    long releases() const { return m_fixed.releases(); }

private:
    class Code final : public IEsbItem {
    public:
        explicit Code(std::function<void()> onRead) : m_onRead(std::move(onRead)) {}
        const char* GetString(int32_t) override { return ""; }
        int32_t GetInt(int32_t) override {
            m_onRead();
            return 0;
        }
        int32_t SetString(const char*, int32_t) override { return 0; }

    private:
        const std::function<void()> m_onRead;
    };

    BenchMessage m_fixed;
    Code m_code;
};

// A named destination that accepts and keeps nothing, or refuses every
// message with a set result.
class BenchSink final : public IMessageService {
public:
    explicit BenchSink(const char* name) { SetServiceName(name); }

    int32_t QueryInterface(const char* id, void** out) override {
        const bool match = id != nullptr && std::strcmp(id, tiber::kIdMessageService) == 0;
        if (out != nullptr) *out = match ? this : nullptr;
        return match ? 1 : 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t PostMsg(IEsbMessage*, IMessageService*) override { return m_refusal; }
    int32_t SetFather(IMessageService*) override { return 0; }
    int32_t SetChild(IMessageService*) override { return 0; }
    int32_t JoinNeighbours() override { return 0; }
    const char* GetServiceName() override { return m_name; }
    void SetServiceName(const char* name) override {
        const std::size_t size = name != nullptr ? strnlen(name, sizeof m_name - 1) : 0;
        std::memcpy(m_name, name != nullptr ? name : "", size);
        m_name[size] = '\0';
    }
    int32_t GetStatus() override { return 0; }
    int32_t ReservedHookA() override { return 0; }
    int32_t ReservedHookB() override { return 0; }

    // A non-zero result makes PostMsg refuse with it; 0 accepts again.
    void RefuseWith(int32_t result) { m_refusal = result; }

private:
    char m_name[262] = {};
    int32_t m_refusal = 0;
};

}  // namespace bench

#endif
