#pragma once

// The bounded reading of every DataGrip XML document: a small tree in
// document order with local names, refused document type declarations and a
// node cap, and the lookups the import uses on it.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvel::datagrip {

inline constexpr std::size_t xml_text_limit = 8 * 1024 * 1024;
inline constexpr std::size_t xml_node_limit = 100'000;
inline constexpr const char* invalid_xml = "Invalid DataGrip XML. DTDs and oversized documents are not supported.";

// Markup that is not well-formed, with where the reader stopped; merge-conflict
// markers left in a committed file get a sentence of their own.
std::string not_well_formed_sentence(std::size_t line, std::size_t column, std::string_view reason);
std::string merge_conflict_sentence(std::size_t line);
// The line of the first merge-conflict marker ("<<<<<<< ", "=======", ">>>>>>> " at a line start).
std::optional<std::size_t> merge_conflict_line(std::string_view text);

enum class XmlKind { document, element, text, comment, instruction };

struct XmlNode {
    XmlKind kind = XmlKind::document;
    std::string name;  // local name of an element
    std::vector<std::pair<std::string, std::string>> attributes;  // local names, in document order
    std::string text;                                             // of a text run
    std::vector<std::size_t> children;
    std::size_t end = 0;  // one past the last node of its subtree
};

// Nodes in document order; node 0 is the document.
class XmlDocument {
public:
    using Id = std::size_t;

    const XmlNode& node(Id id) const { return nodes_[id]; }
    std::size_t size() const { return nodes_.size(); }
    bool is_element(Id id, std::string_view name) const {
        return nodes_[id].kind == XmlKind::element && nodes_[id].name == name;
    }
    std::optional<std::string_view> attribute(Id id, std::string_view name) const;
    // The first child element with the name.
    std::optional<Id> child(Id id, std::string_view name) const;
    // The text of the element's first child when that is a text run.
    std::optional<std::string_view> element_text(Id id) const;
    // The element itself and every element below it, in document order.
    std::vector<Id> elements_at_or_below(Id id, std::string_view name) const;

private:
    friend std::expected<XmlDocument, std::string> parse_datagrip_xml(std::string_view text);
    std::vector<XmlNode> nodes_;
};

std::expected<XmlDocument, std::string> parse_datagrip_xml(std::string_view text);

// Trimmed element text of the first child element named `name`; none when
// missing or empty.
std::optional<std::string> xml_element_text(const XmlDocument& doc, XmlDocument::Id element, std::string_view name);
// The same text exactly as written.
std::optional<std::string> xml_raw_text(const XmlDocument& doc, XmlDocument::Id element, std::string_view name);

// Property names in byte order; a name inserted again takes the new value.
using DataGripProperties = std::map<std::string, std::string>;

DataGripProperties read_datagrip_properties(const XmlDocument& doc, XmlDocument::Id data_source);

using Warnings = std::vector<std::string>;

void push_import_warning(Warnings& warnings, std::string_view text);

// Text with the leading and trailing Unicode white space removed.
std::string trimmed(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace sorvel::datagrip
