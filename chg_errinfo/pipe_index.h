// PipeIndex: where the relay sends a message, without walking the pipes.
//
// The relay's rule over the pipe list, in list order: the first pipe whose
// child is the sender gives the pipe's father; the first pipe whose father
// is the sender and whose child name equals the destination name gives the
// pipe's child; whichever of the two comes first in the list wins. The index
// answers the same question with at most two hash look-ups, whatever the
// number of pipes:
//
// - per sender: the father of the first pipe in which the sender is the
//   child (null when it is no pipe's child), how many named routes from the
//   sender were kept, and the first of them by value, so that for a father
//   with one child (the common wiring) the relay compares one name and
//   computes no hash; a sender without a named route keeps, in its place, a
//   route of an empty comparison to its father, so every sender takes the
//   same path;
// - per (father, child name): the child of the first pipe with that father
//   and name, kept only when that pipe comes before the first pipe in which
//   the father is itself a child (a later one could never be chosen).
//
// Pipes are added in list order, so "first" is "added earlier": an entry is
// written once and never replaced. Child names are copied into storage of
// the index that does not move, and the routes refer to them.
//
// Thread-safety: Find may run on any number of threads at once while no Add,
// Clear or Swap runs; those need the caller's exclusion. The service never
// changes an index that relays can see: it builds a new one for each
// wiring and publishes it whole.
#ifndef CHG_ERRINFO_PIPE_INDEX_H
#define CHG_ERRINFO_PIPE_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "chg_errinfo/probe_table.h"
#include "rules/field_sizes.h"
#include "tiber/service.h"

// Where every read of a destination must stop at its terminator: the
// sanitizers check each byte read against the text's allocation (or its
// initialisation, or races on the bytes past it).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
#define CHGERRINFO_EXACT_READS 1
#endif
#endif
#if (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_HWADDRESS__) || defined(__SANITIZE_THREAD__)) && \
    !defined(CHGERRINFO_EXACT_READS)
#define CHGERRINFO_EXACT_READS 1
#endif

namespace chgerrinfo {

class PipeIndex {
public:
    // Child names and destination names are compared on their first
    // kMaxName bytes, as a pipe stores them.
    static constexpr std::size_t kMaxName = tiber::kMaxServiceNameLength;

private:
    // The bytes of a destination the word compare reads.
    static constexpr std::size_t kWordBytes = 16;
    // The unit of the page check: a read that does not cross a multiple of
    // it stays in mapped memory when its first byte is mapped.
    static constexpr std::uintptr_t kPage = 4096;
#if defined(CHGERRINFO_EXACT_READS)
    static constexpr std::uintptr_t kWordLimit = 0;
#else
    static constexpr std::uintptr_t kWordLimit = kPage - kWordBytes;
#endif

public:
    // Records the pipe appended last to the list. `childName` is the name
    // the pipe stored (zero-terminated). Either everything is recorded or,
    // when memory runs out (std::bad_alloc), nothing changes.
    void Add(IMessageService* father, IMessageService* child, const char* childName);
    // Forgets every pipe.
    void Clear() noexcept;
    void Swap(PipeIndex& other) noexcept {
        std::swap(m_firstTwo, other.m_firstTwo);
        m_senders.Swap(other.m_senders);
        m_routes.Swap(other.m_routes);
        m_names.swap(other.m_names);
    }

    // The destination for a message from `sender` naming `destination`
    // (null reads as ""), or null when no pipe matches. Allocates nothing,
    // and reads the destination only up to its terminator or kMaxName bytes,
    // except in the first route's word compare, which may read up to 16
    // bytes from its start, never past its page.
    IMessageService* Find(IMessageService* sender, const char* destination) const noexcept {
        const Sender* entry = FindSender(sender);
        if (CHGERRINFO_UNLIKELY(entry == nullptr)) return nullptr;
        // The first named route decides whenever its name matches, however
        // many routes the sender has: it is the first pipe with that name.
        // Its name is compared as two masked 8-byte words read from the
        // destination: these may read past its terminator, never past its
        // page (4096 bytes, the smallest page of the targets), so never
        // into memory that is not mapped; the bytes past the terminator are
        // masked off or differ from the stored name's zero. Elsewhere
        // (destinations near a page's end or null, long names, builds whose
        // every read must stop at the terminator), the exact compare.
        const char* text = Unbounded(destination);
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
        if (CHGERRINFO_LIKELY(((address - 1) & (kPage - 1)) < entry->wordLimit)) {
            const std::uint64_t differs = ((Load8(text) ^ entry->firstWords[0]) & entry->firstMasks[0]) |
                                          ((Load8(text + 8) ^ entry->firstWords[1]) & entry->firstMasks[1]);
            if (CHGERRINFO_LIKELY(differs == 0)) return entry->firstChild;
            return FindPastFirst(*entry, sender, text);
        }
        return FindExactly(*entry, sender, text);
    }

private:
    struct Route {
        std::uint64_t hash = 0;             // RouteHash of father and name
        IMessageService* father = nullptr;  // null: free entry
        IMessageService* child = nullptr;   // null in a free entry
        const char* name = nullptr;         // into m_names
        std::size_t length = 0;
        bool Free() const noexcept { return father == nullptr; }
        std::uint64_t Hash() const noexcept { return hash; }
    };
    // A sender without a named route has as its first route a comparison
    // of no bytes, which every destination passes, to its father.
    struct Sender {
        IMessageService* service = nullptr;  // null: free entry
        IMessageService* father = nullptr;   // the child rule's destination
        std::size_t routes = 0;              // named routes kept from this sender
        // The first of them, by value (hash entries move when a table grows);
        // with no route, the father.
        IMessageService* firstChild = nullptr;
        // The first route's name as the word compare reads it: the bytes
        // the comparison covers in two words, zero past them, and a mask
        // of those bytes.
        std::uint64_t firstWords[2] = {0, 0};
        std::uint64_t firstMasks[2] = {0, 0};
        // A destination is word-compared when ((address - 1) mod kPage) is
        // below this: the kWordBytes read from it stay in its page, and a
        // null one goes to the exact compare. 0 where the name is too long
        // for the words, or where every read must stop at the terminator.
        std::uintptr_t wordLimit = kWordLimit;
        const char* firstName = "";  // into m_names
        // Bytes the comparison with a destination covers: the name and its
        // terminator, or kMaxName bytes for a name that long (a destination
        // is cut there). Computed when the route is kept, not per message.
        std::size_t firstCompare = 0;
        bool Free() const noexcept { return service == nullptr; }
        std::uint64_t Hash() const noexcept { return SenderHash(service); }
    };
    // The matchers of the two tables' keys.
    struct IsSender {
        IMessageService* service;
        bool operator()(const Sender& entry) const noexcept { return entry.service == service; }
    };
    struct IsRoute {
        std::uint64_t hash;
        IMessageService* father;
        const char* name;
        std::size_t length;
        bool operator()(const Route& route) const noexcept {
            return route.hash == hash && route.father == father && route.length == length &&
                   SameBytes(route.name, name, length);
        }
    };

    // A name's length as a pipe stores it: up to its terminator, at most
    // kMaxName bytes; null reads as "".
    static std::size_t NameLength(const char* name) noexcept {
        return name != nullptr ? strnlen(name, kMaxName) : 0;
    }

    static std::uint64_t Load8(const char* bytes) noexcept {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    static std::uint64_t Load4(const char* bytes) noexcept {
        std::uint32_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    // Fewer than eight bytes as one word that differs whenever the bytes do
    // (for the same size): two overlapping 4-byte loads, or up to three
    // single bytes.
    static std::uint64_t ShortWord(const char* bytes, std::size_t size) noexcept {
        if (size >= 4) return Load4(bytes) | (Load4(bytes + size - 4) << 32);
        if (size == 0) return 0;
        const auto byte = [bytes](std::size_t i) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i]));
        };
        return byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16);
    }
    static std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) noexcept {
        hash = SpreadKey(hash ^ word);
        return hash ^ (hash >> 29);
    }

    // A hash of `size` bytes at `bytes`; stable for the life of the process.
    static std::uint64_t HashName(const char* bytes, std::size_t size) noexcept {
        std::uint64_t hash = Mix(0x27D4EB2F165667C5ull, size);
        if (size >= 8) {
            // Whole words, then the last eight bytes (overlapping the
            // previous word when the size is not a multiple of eight).
            const char* last = bytes + size - 8;
            for (; bytes < last; bytes += 8) hash = Mix(hash, Load8(bytes));
            return Mix(hash, Load8(last));
        }
        return Mix(hash, ShortWord(bytes, size));
    }

    // The `compare` of a stored name of `length` bytes: up to and with the
    // terminator, so that a longer destination differs; a stored name of
    // kMaxName bytes matches every destination that begins with it, as the
    // destination is cut to kMaxName bytes.
    static std::size_t CompareLength(std::size_t length) noexcept {
        return length < kMaxName ? length + 1 : kMaxName;
    }

    // Find's steps out of its common case: the first route compared exactly
    // (reading the destination no further than its terminator), then the
    // other routes and the child rule; and those alone.
    IMessageService* FindExactly(const Sender& entry, IMessageService* sender, const char* destination) const noexcept;
    IMessageService* FindPastFirst(const Sender& entry, IMessageService* sender,
                                   const char* destination) const noexcept;
    // The same address, which the compiler can no longer tie to the object
    // it came from: the word compare reads past that object's end on
    // purpose (within the page), which the compiler must neither warn of
    // nor draw conclusions from.
    static const char* Unbounded(const char* pointer) noexcept {
#if defined(__GNUC__)
        __asm__("" : "+r"(pointer));
#endif
        return pointer;
    }
    // Makes `name` (zero-terminated) of `length` bytes the entry's first
    // route, to `child`.
    static void SetFirstRoute(Sender& entry, IMessageService* child, const char* name, std::size_t length) noexcept;

    // Whether `size` bytes at `a` and at `b` are equal; reads no byte past
    // either's `size`.
    static bool SameBytes(const char* a, const char* b, std::size_t size) noexcept {
        if (size >= 8) {
            const char* lastA = a + size - 8;
            const char* lastB = b + size - 8;
            for (; a < lastA; a += 8, b += 8) {
                if (Load8(a) != Load8(b)) return false;
            }
            return Load8(lastA) == Load8(lastB);
        }
        return ShortWord(a, size) == ShortWord(b, size);
    }

    static std::uint64_t SenderHash(const void* pointer) noexcept {
        return SpreadKey(reinterpret_cast<std::uintptr_t>(pointer));
    }
    static std::uint64_t RouteHash(IMessageService* father, std::uint64_t nameHash) noexcept {
        return nameHash ^ (reinterpret_cast<std::uintptr_t>(father) * 0xC2B2AE3D27D4EB4Full);
    }

    // The sender's entry, or null. The first two senders ever added are
    // compared before any hash is computed: a pipe's father and child, the
    // common wiring, are found in one or two compares. A null sender finds
    // a free entry at worst, which routes nowhere.
    const Sender* FindSender(IMessageService* sender) const noexcept {
        if (CHGERRINFO_LIKELY(m_firstTwo[0].service == sender)) return &m_firstTwo[0];
        if (m_firstTwo[1].service == sender) return &m_firstTwo[1];
        return m_senders.Find(SenderHash(sender), IsSender{sender});
    }
    // The named route from `father` to the destination of `length` bytes.
    IMessageService* FindChild(IMessageService* father, const char* destination, std::size_t length) const noexcept;

    // The entry of `service`, made when it has none (first among the first
    // two, then in the hash table, which must have room for one more).
    Sender& SenderOf(IMessageService* service) noexcept;

    // The first two senders added; the others are in m_senders.
    Sender m_firstTwo[2];
    ProbeTable<Sender> m_senders;
    ProbeTable<Route> m_routes;
    std::deque<std::string> m_names;
};

}  // namespace chgerrinfo

#endif
