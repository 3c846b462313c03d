/*
 * Keeps a request's parameters and an answer's table in memory, and prints the table. MgrRequest
 * notes each non-null name it is asked for before looking it up. MgrAnswer stores its values in
 * one flat list; rowCount, At and Print derive row and column from a value's position and the
 * number of columns. Adding a column after values therefore moves the earlier values to other
 * cells.
 */
#include "host/manager.h"

#include <algorithm>

#include "host/message.h"
#include "host/text_width.h"
#include "rules/number.h"

namespace host {

MgrRequest::MgrRequest(std::initializer_list<std::pair<std::string, std::string>> parameters) {
    // When a name occurs twice, the later text wins, because Set overwrites.
    for (const auto& parameter : parameters) Set(parameter.first, parameter.second);
}

const char* MgrRequest::GetString(const char* name) noexcept {
    if (name == nullptr) return nullptr;
    // Noted before the lookup, so absent names are listed too. Searching by string_view first
    // avoids building a string for a name already noted.
    if (asked_.find(std::string_view(name)) == asked_.end()) asked_.emplace(name);
    const auto it = parameters_.find(std::string_view(name));
    return it == parameters_.end() ? nullptr : it->second.c_str();
}

int32_t MgrRequest::GetInt(const char* name) noexcept {
    // Going through GetString also puts the name in asked_; an absent parameter reaches the parser
    // as null.
    return tiber::ParseInt32(GetString(name));
}

void MgrRequest::Set(const std::string& name, std::string text) {
    parameters_[name] = std::move(text);
}

void MgrRequest::SetInt(const std::string& name, int32_t value) {
    Set(name, std::to_string(value));
}

bool MgrRequest::Erase(const std::string& name) {
    return parameters_.erase(name) != 0;
}

std::string AnswerValue::ToString() const {
    return kind == Kind::kInt ? std::to_string(number) : text;
}

int32_t MgrAnswer::AddField(const char* name, char type, int32_t width, int32_t scale) noexcept {
    columns_.push_back(AnswerColumn{name == nullptr ? "" : name, type, width, scale});
    return 0;
}

int32_t MgrAnswer::AddString(const char* text) noexcept {
    AnswerValue value;
    value.kind = AnswerValue::Kind::kText;
    value.text = text == nullptr ? "" : text;
    values_.push_back(std::move(value));
    return 0;
}

int32_t MgrAnswer::AddInt(int32_t number) noexcept {
    AnswerValue value;
    value.kind = AnswerValue::Kind::kInt;
    value.number = number;
    values_.push_back(std::move(value));
    return 0;
}

std::size_t MgrAnswer::rowCount() const {
    if (columns_.empty()) return 0;
    // Rounds up to count a partial row: 7 values in 3 columns give (7 + 2) / 3 = 3 rows. The test
    // above prevents a division by zero.
    return (values_.size() + columns_.size() - 1) / columns_.size();
}

const AnswerValue* MgrAnswer::At(std::size_t row, std::size_t column) const {
    // Without this test a column past the end would land in a later row: with 3 columns, (0, 4)
    // would read the value at (1, 1).
    if (column >= columns_.size()) return nullptr;
    const std::size_t index = row * columns_.size() + column;
    return index < values_.size() ? &values_[index] : nullptr;
}

const AnswerValue* MgrAnswer::At(std::size_t row, const std::string& name) const {
    for (std::size_t column = 0; column < columns_.size(); ++column) {
        // If several columns share the name, the first one is used.
        if (columns_[column].name == name) return At(row, column);
    }
    return nullptr;
}

void MgrAnswer::Print(std::ostream& out) const {
    if (columns_.empty()) {
        out << "(no columns)";
        if (!values_.empty()) out << " " << values_.size() << " value(s) appended";
        out << '\n';
        return;
    }
    const std::size_t count = columns_.size();
    std::vector<std::size_t> widths(count);
    // Columns are as wide as they show in a terminal, not as many bytes.
    for (std::size_t column = 0; column < count; ++column) widths[column] = DisplayWidth(columns_[column].name);
    for (std::size_t i = 0; i < values_.size(); ++i) {
        // Each width is the maximum over the title and all values of the column, so the
        // subtraction in cell cannot go below zero and wrap.
        widths[i % count] = std::max(widths[i % count], DisplayWidth(values_[i].ToString()));
    }

    std::string line;
    auto cell = [&](std::size_t column, const std::string& text, bool right) {
        if (column > 0) line += "  ";
        const std::string pad(widths[column] - DisplayWidth(text), ' ');
        line += right ? pad + text : text + pad;
    };
    auto flush = [&] {
        // Drops the padding after the last cell. For a line of spaces only, npos + 1 is 0 and the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
        line.clear();
    };

    for (std::size_t column = 0; column < count; ++column) {
        // Titles align by the declared type but values by how they were appended, so the two
        // differ when a service mixes them.
        cell(column, columns_[column].name, columns_[column].type == 'I');
    }
    flush();
    for (std::size_t column = 0; column < count; ++column) {
        cell(column, std::string(widths[column], '-'), false);
    }
    flush();
    for (std::size_t i = 0; i < values_.size(); ++i) {
        cell(i % count, values_[i].ToString(), values_[i].kind == AnswerValue::Kind::kInt);
        // The second condition ends a partial last row; a full last row meets both and is still
        // printed once.
        if (i % count == count - 1 || i + 1 == values_.size()) flush();
    }
}

void MgrAnswer::Clear() {
    columns_.clear();
    values_.clear();
}

std::ostream& operator<<(std::ostream& out, const MgrAnswer& answer) {
    answer.Print(out);
    return out;
}

}  // namespace host
