// PipeIndex: where the relay sends a message, without walking the pipes.
//
// The relay's rule over the pipe list, in list order: the first pipe whose
// child is the sender gives the pipe's father; the first pipe whose father
// is the sender and whose child name equals the destination name gives the
// pipe's child; whichever of the two comes first in the list wins. The index
// answers the same question with two hash look-ups, whatever the number of
// pipes:
//
// - per sender: the father of the first pipe in which the sender is the
//   child (null when it is no pipe's child), and whether any named route
//   from the sender was kept;
// - per (father, child name): the child of the first pipe with that father
//   and name, kept only when that pipe comes before the first pipe in which
//   the father is itself a child (a later one could never be chosen).
//
// Pipes are added in list order, so "first" is "added earlier": an entry is
// written once and never replaced. Child names are copied into storage of
// the index that does not move, and the routes refer to them.
//
// Thread-safety: Find may run on any number of threads at once while no Add
// or Clear runs; Add and Clear need the caller's exclusion (the host wires
// only while no traffic flows).
#ifndef CHG_ERRINFO_PIPE_INDEX_H
#define CHG_ERRINFO_PIPE_INDEX_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tiber/service.h"

class PipeIndex {
public:
    // Child names and destination names are compared on their first
    // kMaxName bytes, as a pipe stores them.
    static constexpr std::size_t kMaxName = 261;

    // Records the pipe appended last to the list. `childName` is the name
    // the pipe stored (zero-terminated). Either everything is recorded or,
    // when memory runs out (std::bad_alloc), nothing changes.
    void Add(IMessageService* father, IMessageService* child, const char* childName);
    // Forgets every pipe.
    void Clear() noexcept;

    // The destination for a message from `sender` naming `destination`
    // (null reads as ""), or null when no pipe matches. Allocates nothing.
    IMessageService* Find(IMessageService* sender, const char* destination) const noexcept {
        if (m_senderMask == 0) return nullptr;
        const Sender* entry = FindSender(sender);
        if (entry == nullptr) return nullptr;
        if (entry->routes) {
            IMessageService* child = FindChild(sender, destination);
            if (child != nullptr) return child;
        }
        return entry->father;
    }

    // A hash of the first kMaxName bytes of a zero-terminated name; stable
    // for the life of the process.
    static std::uint64_t HashName(std::string_view name) noexcept;

private:
    struct Sender {
        IMessageService* service = nullptr;  // null: free entry
        IMessageService* father = nullptr;   // the child rule's destination
        bool routes = false;                 // some named route was kept
    };
    struct Route {
        std::uint64_t hash = 0;
        IMessageService* father = nullptr;  // null: free entry
        IMessageService* child = nullptr;
        std::string_view name;  // into m_names
    };

    static std::size_t PointerHash(const void* pointer) noexcept {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(pointer) * 0x9E3779B97F4A7C15ull) >> 17);
    }
    static std::uint64_t RouteHash(IMessageService* father, std::uint64_t nameHash) noexcept {
        return nameHash ^ (reinterpret_cast<std::uintptr_t>(father) * 0xC2B2AE3D27D4EB4Full);
    }

    const Sender* FindSender(IMessageService* sender) const noexcept {
        for (std::size_t i = PointerHash(sender) & m_senderMask;; i = (i + 1) & m_senderMask) {
            const Sender& entry = m_senders[i];
            if (entry.service == sender) return &entry;
            if (entry.service == nullptr) return nullptr;
        }
    }
    IMessageService* FindChild(IMessageService* father, const char* destination) const noexcept;

    Sender& SenderSlot(IMessageService* service) noexcept;
    Route* RouteSlot(IMessageService* father, std::string_view name, std::uint64_t hash) noexcept;
    void Reserve(std::size_t senders, std::size_t routes);

    // Open addressing, linear probing, capacities powers of two, at most
    // half full; a mask of 0 means no table yet.
    std::vector<Sender> m_senders;
    std::size_t m_senderMask = 0;
    std::size_t m_senderCount = 0;
    std::vector<Route> m_routes;
    std::size_t m_routeMask = 0;
    std::size_t m_routeCount = 0;
    std::deque<std::string> m_names;
};

#endif
