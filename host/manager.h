// Management requests and answers as the host makes them.
//
// Ownership: plain values, owned by whoever creates them (usually on the
// stack for the length of one ProcessRequest call).
//
// Threads: not synchronised; one thread at a time.
//
// The interface operations never throw (running out of memory ends the
// process).
#ifndef HOST_MANAGER_H
#define HOST_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tiber/manager.h"

namespace host {

// Named text parameters.
class MgrRequest final : public IMgrRequest {
public:
    MgrRequest() = default;
    MgrRequest(std::initializer_list<std::pair<std::string, std::string>> parameters);

    // The text, or null when absent. Valid until the parameter is set again
    // or erased, or the request dies.
    const char* GetString(const char* name) noexcept override;
    // Parsed like strtol base 10, clamped to int32; 0 when absent.
    int32_t GetInt(const char* name) noexcept override;

    void Set(const std::string& name, std::string text);
    void SetInt(const std::string& name, int32_t value);
    // True when the parameter was there.
    bool Erase(const std::string& name);
    const std::map<std::string, std::string, std::less<>>& parameters() const { return parameters_; }
    // Every name GetString or GetInt was asked for, given or not: what a
    // function reads, so that a host can tell which given names it did not.
    const std::set<std::string, std::less<>>& asked() const { return asked_; }

private:
    std::map<std::string, std::string, std::less<>> parameters_;
    std::set<std::string, std::less<>> asked_;
};

struct AnswerColumn {
    std::string name;
    char type = 'S';  // 'I' integer, 'S' text
    int32_t width = 0;
    int32_t scale = 0;
};

// An appended value, tagged with how it was appended.
struct AnswerValue {
    enum class Kind { kInt, kText };
    Kind kind = Kind::kText;
    int32_t number = 0;  // for kInt
    std::string text;    // for kText
    // The value as printed: the decimal form of an integer, or the text.
    std::string ToString() const;
};

// A table: columns first, then values row by row in column order. Nothing is
// checked against the declared columns (type, width and scale are kept as
// given), so that tests can see exactly what a service appended.
class MgrAnswer final : public IMgrAnswer {
public:
    // All return 0. A null name or text is kept as "".
    int32_t AddField(const char* name, char type, int32_t width, int32_t scale) noexcept override;
    int32_t AddString(const char* text) noexcept override;
    int32_t AddInt(int32_t value) noexcept override;

    const std::vector<AnswerColumn>& columns() const { return columns_; }
    const std::vector<AnswerValue>& values() const { return values_; }
    // Rows begun so far (a partly filled last row counts); 0 without columns.
    std::size_t rowCount() const;
    // The value at (row, column), or null when nothing was appended there.
    const AnswerValue* At(std::size_t row, std::size_t column) const;
    // The value at (row, the column called `name`), or null.
    const AnswerValue* At(std::size_t row, const std::string& name) const;

    // An aligned text table: the column names, a rule, then one line per row
    // (a partial last row too). Integers are right-aligned, texts left-aligned,
    // by the width they show in a terminal (DisplayWidth: a CJK character
    // takes two columns); declared widths are not used. Without columns prints "(no columns)",
    // followed by the number of values appended when there are any.
    void Print(std::ostream& out) const;

    void Clear();

private:
    std::vector<AnswerColumn> columns_;
    std::vector<AnswerValue> values_;
};

std::ostream& operator<<(std::ostream& out, const MgrAnswer& answer);

}  // namespace host

#endif
