// What the compiler expects of a C runtime, for a program linked without
// one (lld-link /nodefaultlib): the pure-call handler that abstract classes'
// vtables name, the block copies and fills that it may emit for plain
// assignments, and the stack probe that a frame above one page calls.
// Exceptions and RTTI are off, so nothing else is referenced.
#include <stddef.h>

#include "win.h"

extern "C" {

// A call through a slot that no class filled: the host is broken.
int _purecall() {
    ExitProcess(70);
}

// rep movsb/stosb, written in assembly so that the compiler cannot turn
// them back into calls of themselves.
void* memcpy(void* to, const void* from, size_t size) {
    void* start = to;
    __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(size) : : "memory");
    return start;
}

void* memmove(void* to, const void* from, size_t size) {
    unsigned char* d = static_cast<unsigned char*>(to);
    const unsigned char* s = static_cast<const unsigned char*>(from);
    if (d <= s || d >= s + size) return memcpy(to, from, size);
    // Overlapping with the target above the source: copy downwards.
    const unsigned char* last = s + size - 1;
    unsigned char* lastTo = d + size - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(lastTo), "+S"(last), "+c"(size) : : "memory");
    return to;
}

void* memset(void* to, int value, size_t size) {
    void* start = to;
    __asm__ volatile("rep stosb" : "+D"(to), "+c"(size) : "a"(value) : "memory");
    return start;
}

int memcmp(const void* a, const void* b, size_t size) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < size; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

}  // extern "C"

// __chkstk: RAX holds the size of the frame about to be made; every page
// from the stack pointer down to the new frame's end is touched in order, so
// that the guard page grows the stack. All registers are kept.
__asm__(
    ".globl __chkstk\n"
    "__chkstk:\n"
    "    pushq %rcx\n"
    "    pushq %rax\n"
    "    leaq 24(%rsp), %rcx\n"  // the caller's stack pointer, before its call
    "1:\n"
    "    cmpq $0x1000, %rax\n"
    "    jb 2f\n"
    "    subq $0x1000, %rcx\n"
    "    testq %rcx, (%rcx)\n"
    "    subq $0x1000, %rax\n"
    "    jmp 1b\n"
    "2:\n"
    "    subq %rax, %rcx\n"
    "    testq %rcx, (%rcx)\n"
    "    popq %rax\n"
    "    popq %rcx\n"
    "    retq\n");
