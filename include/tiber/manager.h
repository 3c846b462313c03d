// Management requests and answers. Implemented by the host, which owns both
// and hands them to IManager::ProcessRequest for one call. A service uses them
// only during that call, on the calling thread, and keeps neither; the caller
// owns nothing more after any of these slots.
#ifndef TIBER_MANAGER_H
#define TIBER_MANAGER_H

#include <cstdint>

// An operator's request: named parameters.
struct IMgrRequest {
    // The text of parameter `name`, or null when absent. Valid while the
    // request is.
    virtual const char* GetString(const char* name) = 0;
    // Parameter `name` as a signed 32-bit decimal (read as strtol with base
    // 10 reads it, clamped to the range); 0 when absent or without digits.
    virtual int32_t GetInt(const char* name) = 0;
};

// An answer table: columns are declared first, then values are appended
// row by row in column order. Which Add* appends a value follows the value's
// kind, not the column's declared type. A host's slot may call back into the
// service (tiber/service.h, call-backs).
struct IMgrAnswer {
    // Declares a column; `type` is 'I' (integer) or 'S' (text); every
    // function of this system passes width 255 and scale 4. The result is not
    // examined.
    virtual int32_t AddField(const char* name, char type, int32_t width, int32_t scale) = 0;
    // Appends the next value, a text (copied; a module never passes null). The
    // result is not examined.
    virtual int32_t AddString(const char* text) = 0;
    // Appends the next value, an integer. The result is not examined.
    virtual int32_t AddInt(int32_t value) = 0;
};

#endif
