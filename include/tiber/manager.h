// Management requests and answers. Implemented by the host.
#ifndef TIBER_MANAGER_H
#define TIBER_MANAGER_H

#include <cstdint>

// An operator's request: named parameters.
struct IMgrRequest {
    // The text of parameter `name`, or null when absent. Valid while the
    // request is.
    virtual const char* GetString(const char* name) = 0;
    // Parameter `name` as an integer; 0 when absent.
    virtual int32_t GetInt(const char* name) = 0;
};

// An answer table: columns are declared first, then values are appended
// row by row in column order.
struct IMgrAnswer {
    // Declares a column; `type` is 'I' (integer) or 'S' (text).
    virtual int32_t AddField(const char* name, char type, int32_t width, int32_t scale) = 0;
    // Appends the next value (copied).
    virtual int32_t AddString(const char* text) = 0;
    virtual int32_t AddInt(int32_t value) = 0;
};

#endif
