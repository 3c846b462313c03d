/*
 * Parses XML text with pugixml and hands its elements out as ConfigNode objects that the document
 * owns. Loading, from a file or a string, ends in the ConfigDocument constructor, which throws
 * ConfigError on malformed XML, so a document that exists has parsed. Navigation from a node goes
 * back through the document's NodeOf, which makes each node on first request and keeps it, so node
 * pointers hold only while the document lives. Reference counts are tallied but free nothing.
 */
#include "host/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace host {
namespace {

// A line of 0 or less means no position is known: "a.xml: is a directory" against "a.xml:3:7:
// ...".
std::string Describe(const std::string& source, int line, int column, const std::string& description) {
    if (line <= 0) return source + ": " + description;
    return source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + description;
}

// Returns the given node itself if it is an element, so callers step to a sibling first. Text and
// comments are passed over; the end gives a null handle.
pugi::xml_node NextElement(pugi::xml_node node) {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

}  // namespace

// The base is initialised first, so Describe reads both strings before the members move them away.
ConfigError::ConfigError(std::string source, int line, int column, std::string description)
    : std::runtime_error(Describe(source, line, column, description)),
      source_(std::move(source)),
      line_(line),
      column_(column),
      description_(std::move(description)) {}

ConfigNode::ConfigNode(ConfigDocument& document, pugi::xml_node element) : document_(document), element_(element) {}

int32_t ConfigNode::QueryInterface(const char* /*id*/, void** out) noexcept {
    if (out != nullptr) *out = nullptr;
    return 0;
}

// Two counters that only grow: the result is their difference, so two AddRef calls and one Release
// leave 1, and surplus releases go negative.
int32_t ConfigNode::AddRef() noexcept {
    const int added = addRefs_.fetch_add(1) + 1;
    return added - releases_.load();
}

int32_t ConfigNode::Release() noexcept {
    const int released = releases_.fetch_add(1) + 1;
    return addRefs_.load() - released;
}

ConfigNode* ConfigNode::GetChild(const char* name) noexcept {
    if (name == nullptr) return nullptr;
    for (pugi::xml_node child = NextElement(element_.first_child()); child; child = NextElement(child.next_sibling())) {
        if (std::strcmp(child.name(), name) == 0) return document_.NodeOf(child);
    }
    return nullptr;
}

// An absent attribute gives null, a present but empty one gives "". The text belongs to the
// document's tree.
const char* ConfigNode::GetAttr(const char* name) noexcept {
    if (name == nullptr) return nullptr;
    const pugi::xml_attribute attribute = element_.attribute(name);
    return attribute ? attribute.value() : nullptr;
}

ConfigNode* ConfigNode::FirstChild() noexcept {
    return document_.NodeOf(NextElement(element_.first_child()));
}

ConfigNode* ConfigNode::NextSibling() noexcept {
    return document_.NodeOf(NextElement(element_.next_sibling()));
}

int ConfigNode::line() const {
    const std::ptrdiff_t offset = element_.offset_debug();
    return offset < 0 ? 0 : document_.LineOf(offset);
}

// Null for the root, whose parent is the XML document itself and not an element.
ConfigNode* ConfigNode::parent() {
    return document_.NodeOf(element_.parent());
}

std::unique_ptr<ConfigDocument> ConfigDocument::FromFile(const std::string& path, std::size_t maxBytes) {
    // A directory opens and then fails to read on some systems and does not
    // open on others; either way the reason worth telling is what it is.
    std::error_code kind;
    if (std::filesystem::is_directory(path, kind)) throw ConfigError(path, 0, 0, "is a directory");
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw ConfigError(path, 0, 0, std::string("cannot open: ") + std::strerror(errno));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        errno = 0;
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
        if (count == 0) break;
        // The text never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 100000,
        // a first read of 65536 leaves 34464: exactly that many more still fit, one more throws.
        if (count > maxBytes - text.size()) {
            std::fclose(file);
            throw ConfigError(path, 0, 0, "is longer than " + std::to_string(maxBytes) + " bytes");
        }
        text.append(buffer, count);
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(file);
    if (failed) throw ConfigError(path, 0, 0, std::string("cannot read: ") + std::strerror(error));
    return std::unique_ptr<ConfigDocument>(new ConfigDocument(text, path));
}

std::unique_ptr<ConfigDocument> ConfigDocument::FromString(std::string_view xml, std::string source) {
    return std::unique_ptr<ConfigDocument>(new ConfigDocument(xml, std::move(source)));
}

ConfigDocument::ConfigDocument(std::string_view text, std::string source) : source_(std::move(source)) {
    // Line starts must be complete before parsing, because a parse error is located through them.
    // "a\nbc" gives 0 and 2.
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') lineStarts_.push_back(static_cast<std::ptrdiff_t>(i + 1));
    }
    const pugi::xml_parse_result result =
        xml_.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
        const int line = LineOf(result.offset);
        const std::ptrdiff_t start = lineStarts_[static_cast<std::size_t>(line - 1)];
        const int column = static_cast<int>(result.offset - start) + 1;
        throw ConfigError(source_, line, column, result.description());
    }
}

ConfigDocument::~ConfigDocument() = default;

int ConfigDocument::LineOf(std::ptrdiff_t offset) const {
    const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    return static_cast<int>(after - lineStarts_.begin());
}

ConfigNode* ConfigDocument::Root() {
    return NodeOf(xml_.document_element());
}

// Steps begin below the root, whose own name is not part of the path. Empty steps are skipped, so
// "/a//b/" equals "a/b", and an empty path gives the root.
ConfigNode* ConfigDocument::At(std::string_view path) {
    ConfigNode* node = Root();
    while (node != nullptr && !path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string step(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (step.empty()) continue;
        node = node->GetChild(step.c_str());
    }
    return node;
}

ConfigNode* ConfigDocument::NodeOf(pugi::xml_node element) {
    if (!element || element.type() != pugi::node_element) return nullptr;
    // The lock covers lookup and creation together, so threads asking for one element get the same
    // node.
    std::lock_guard<std::mutex> guard(mutex_);
    std::unique_ptr<ConfigNode>& slot = nodes_[element.internal_object()];
    if (!slot) slot.reset(new ConfigNode(*this, element));
    return slot.get();
}

std::string XmlAttributeValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Written as character references because a parser turns raw tabs and line breaks in
            // attributes into spaces. Apostrophes pass unchanged, so the value belongs between
            // double quotes.
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace host
