// The host's configuration tree, read from XML.
//
// Ownership: a ConfigDocument owns every ConfigNode it hands out. Nodes are
// made on first use and cached, so each element always yields the same
// pointer and every pointer stays valid until the document is destroyed.
// AddRef and Release only count calls; they never free anything.
//
// Threads: the document is read-only after loading; its nodes may be used
// from several threads at once (node creation is locked, counts are atomic).
//
// Loading reports errors by throwing ConfigError; the interface operations
// of ConfigNode never throw (running out of memory ends the process).
#ifndef HOST_CONFIG_H
#define HOST_CONFIG_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "tiber/config.h"

namespace host {

// A configuration that could not be read or parsed. what() gives
// "<source>:<line>:<column>: <description>", or "<source>: <description>"
// when there is no position (e.g. the file could not be read). `source` is
// the file path, or "<string>" for text given directly.
class ConfigError : public std::runtime_error {
public:
    ConfigError(std::string source, int line, int column, std::string description);

    const std::string& source() const { return source_; }
    int line() const { return line_; }      // 1-based; 0 = no position
    int column() const { return column_; }  // 1-based, in bytes; 0 = no position
    const std::string& description() const { return description_; }

private:
    std::string source_;
    int line_;
    int column_;
    std::string description_;
};

class ConfigDocument;

// One XML element. Only element nodes are ever visible: comments, text and
// processing instructions are skipped.
class ConfigNode final : public IConfigObject {
public:
    ConfigNode(const ConfigNode&) = delete;
    ConfigNode& operator=(const ConfigNode&) = delete;

    // Answers no interface: writes null to `*out` and returns 0.
    int32_t QueryInterface(const char* id, void** out) noexcept override;
    // Count calls and return AddRef calls minus Release calls.
    int32_t AddRef() noexcept override;
    int32_t Release() noexcept override;

    // The first child element called `name` (exact match), or null.
    ConfigNode* GetChild(const char* name) noexcept override;
    // The attribute's text, or null when absent; valid while the document is.
    const char* GetAttr(const char* name) noexcept override;
    // The first child element, or null.
    ConfigNode* FirstChild() noexcept override;
    // The next element under the same parent, or null after the last.
    ConfigNode* NextSibling() noexcept override;

    const char* name() const { return element_.name(); }
    // 1-based line of the element's start tag in the source; 0 when unknown.
    int line() const;
    // The parent element, or null for the root element.
    ConfigNode* parent();
    pugi::xml_node element() const { return element_; }
    ConfigDocument& document() const { return document_; }

    int addRefCount() const { return addRefs_.load(); }
    int releaseCount() const { return releases_.load(); }

private:
    friend class ConfigDocument;
    ConfigNode(ConfigDocument& document, pugi::xml_node element);

    ConfigDocument& document_;
    pugi::xml_node element_;
    std::atomic<int> addRefs_{0};
    std::atomic<int> releases_{0};
};

class ConfigDocument {
public:
    // Throw ConfigError when the file cannot be read (the description is "is
    // a directory", or "cannot open: " / "cannot read: " and the system's
    // reason) or the XML is not well formed (including a text without any
    // element). A file longer than `maxBytes` is not read past that: the
    // description is then "is longer than <maxBytes> bytes".
    static std::unique_ptr<ConfigDocument> FromFile(const std::string& path,
                                                    std::size_t maxBytes = static_cast<std::size_t>(-1));
    static std::unique_ptr<ConfigDocument> FromString(std::string_view xml, std::string source = "<string>");

    ConfigDocument(const ConfigDocument&) = delete;
    ConfigDocument& operator=(const ConfigDocument&) = delete;
    ~ConfigDocument();

    // The document (outermost) element; never null after a successful load.
    ConfigNode* Root();
    // The element reached from the root by a '/'-separated path of child
    // names, each step taking the first child of that name: "plugin/args"
    // is Root()->GetChild("plugin")->GetChild("args"). "" gives the root.
    // Null when a step is missing.
    ConfigNode* At(std::string_view path);
    // The node of `element`, which must belong to this document; null for a
    // null handle or one that is not an element.
    ConfigNode* NodeOf(pugi::xml_node element);

    // The file path, or the name given to FromString.
    const std::string& source() const { return source_; }
    // 1-based line of a byte offset into the source text.
    int LineOf(std::ptrdiff_t offset) const;

private:
    ConfigDocument(std::string_view text, std::string source);

    std::string source_;
    pugi::xml_document xml_;
    std::vector<std::ptrdiff_t> lineStarts_;
    std::mutex mutex_;
    std::unordered_map<const void*, std::unique_ptr<ConfigNode>> nodes_;
};

// `text` as the value of an XML attribute in double quotes, such that the
// document read back gives `text` exactly: '&', '<', '>' and '"' as
// entities, and tab, line feed and carriage return as character references
// (written as they are, a parser reads each as a space).
std::string XmlAttributeValue(std::string_view text);

}  // namespace host

#endif
