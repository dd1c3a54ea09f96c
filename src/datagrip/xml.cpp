/*
 * Turns DataGrip XML text into a flat list of nodes and answers lookups on it. parse_datagrip_xml
 * hands expat a TreeBuilder whose callbacks append nodes, then moves the finished list into an
 * XmlDocument. A stack of open elements gives each new node its parent, and an element gets its
 * final end when it closes, so a subtree is one unbroken run of ids that can be scanned without
 * recursion. A refusal in a callback sets a flag, which decides the result once expat returns.
 */
#include "datagrip/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "common/text_rules.hpp"

namespace sorvel::datagrip {
namespace {

// Expat joins a namespace URI and a local name with this byte, which no
// XML name contains.
constexpr char namespace_separator = '\x01';

std::string local_name(const XML_Char* name) {
    std::string_view full(name);
    const auto at = full.rfind(namespace_separator);
    return std::string(at == std::string_view::npos ? full : full.substr(at + 1));
}

// Builds the tree from expat's events; stops the parse at a document type
// declaration or when one node more than the cap would be made.
struct TreeBuilder {
    XML_Parser parser = nullptr;
    std::vector<XmlNode> nodes;
    // Ids of the elements not yet closed, innermost last. Entry 0 is the document node, which must
    // be in nodes before the parse starts.
    std::vector<std::size_t> open{0};
    // Expat can deliver one stretch of text in several calls, so the pieces collect here until
    // another kind of event ends the run.
    std::string pending_text;
    bool has_pending_text = false;
    bool refused = false;

    // The document node counts towards the cap. The parent is reached by index because appending
    // can move the nodes. An end of id + 1 is right for a leaf; close_top raises it for an element
    // with children.
    bool add(XmlNode node) {
        if (nodes.size() >= xml_node_limit) {
            refused = true;
            XML_StopParser(parser, XML_FALSE);
            return false;
        }
        const auto id = nodes.size();
        nodes[open.back()].children.push_back(id);
        node.end = id + 1;
        nodes.push_back(std::move(node));
        return true;
    }

    bool flush_text() {
        if (!has_pending_text) return true;
        has_pending_text = false;
        XmlNode run;
        run.kind = XmlKind::text;
        run.text = std::move(pending_text);
        pending_text.clear();
        return add(std::move(run));
    }

    static void on_start(void* self_ptr, const XML_Char* name, const XML_Char** attributes) {
        auto& self = *static_cast<TreeBuilder*>(self_ptr);
        // Expat may still make some calls after XML_StopParser, hence the check of refused.
        // Pending text is flushed first so that it comes before this element in document order.
        if (self.refused || !self.flush_text()) return;
        XmlNode element;
        element.kind = XmlKind::element;
        element.name = local_name(name);
        for (auto at = attributes; *at; at += 2) element.attributes.emplace_back(local_name(at[0]), at[1]);
        if (!self.add(std::move(element))) return;
        self.open.push_back(self.nodes.size() - 1);
    }

    static void on_end(void* self_ptr, const XML_Char*) {
        auto& self = *static_cast<TreeBuilder*>(self_ptr);
        // The last run of text must be added while its element is still on the stack, or it would
        // become a child of the parent.
        if (self.refused || !self.flush_text()) return;
        self.close_top();
    }

    // For an element a holding an element b that holds a text, the ids are 1, 2 and 3, and both
    // elements end at 4.
    void close_top() {
        nodes[open.back()].end = nodes.size();
        open.pop_back();
    }

    static void on_text(void* self_ptr, const XML_Char* text, int length) {
        auto& self = *static_cast<TreeBuilder*>(self_ptr);
        if (self.refused || self.open.size() < 2) return;  // only text inside the root element is a run
        self.pending_text.append(text, static_cast<std::size_t>(length));
        self.has_pending_text = true;
    }

    // A comment splits the text around it into two runs, so element_text then gives only the part
    // before it.
    static void on_comment(void* self_ptr, const XML_Char* text) {
        auto& self = *static_cast<TreeBuilder*>(self_ptr);
        if (self.refused || !self.flush_text()) return;
        XmlNode comment;
        comment.kind = XmlKind::comment;
        comment.text = text;
        self.add(std::move(comment));
    }

    static void on_instruction(void* self_ptr, const XML_Char* target, const XML_Char*) {
        auto& self = *static_cast<TreeBuilder*>(self_ptr);
        if (self.refused || !self.flush_text()) return;
        XmlNode instruction;
        instruction.kind = XmlKind::instruction;
        instruction.name = target;
        self.add(std::move(instruction));
    }

    static void on_doctype(void* self_ptr, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto& self = *static_cast<TreeBuilder*>(self_ptr);
        self.refused = true;
        XML_StopParser(self.parser, XML_FALSE);
    }
};

// A conflict marker is seven equal characters at the start of a line,
// followed by a space, the end of the line or (for the middle one) nothing.
bool is_conflict_marker(std::string_view line) {
    for (const std::string_view marker : {"<<<<<<<", "=======", ">>>>>>>"}) {
        if (!line.starts_with(marker)) continue;
        const auto rest = line.substr(marker.size());
        // An eighth equal sign breaks the match, so a ruler line such as ======== is no marker.
        // The \r case covers CRLF line ends.
        if (rest.empty() || rest.front() == ' ' || rest.front() == '\r') return true;
    }
    return false;
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

// If a name occurs twice, the first one wins. The view points into the document and must not
// outlive it.
std::optional<std::string_view> XmlDocument::attribute(Id id, std::string_view name) const {
    for (const auto& [key, value] : nodes_[id].attributes) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

std::optional<XmlDocument::Id> XmlDocument::child(Id id, std::string_view name) const {
    for (auto c : nodes_[id].children) {
        if (is_element(c, name)) return c;
    }
    return std::nullopt;
}

std::optional<std::string_view> XmlDocument::element_text(Id id) const {
    const auto& children = nodes_[id].children;
    if (children.empty() || nodes_[children.front()].kind != XmlKind::text) return std::nullopt;
    return std::string_view(nodes_[children.front()].text);
}

std::vector<XmlDocument::Id> XmlDocument::elements_at_or_below(Id id, std::string_view name) const {
    std::vector<Id> found;
    for (Id k = id; k < nodes_[id].end; ++k) {
        if (is_element(k, name)) found.push_back(k);
    }
    return found;
}

std::expected<XmlDocument, std::string> parse_datagrip_xml(std::string_view text) {
    if (text.size() > xml_text_limit) return std::unexpected(std::string("DataGrip XML exceeds the 8 MiB import limit."));
    // The declared encoding is ignored: the text is UTF-8 already.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS("UTF-8", namespace_separator));
    if (!parser) return std::unexpected(std::string(invalid_xml));
    TreeBuilder builder;
    builder.parser = parser.get();
    builder.nodes.emplace_back();
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), TreeBuilder::on_start, TreeBuilder::on_end);
    XML_SetCharacterDataHandler(parser.get(), TreeBuilder::on_text);
    XML_SetCommentHandler(parser.get(), TreeBuilder::on_comment);
    XML_SetProcessingInstructionHandler(parser.get(), TreeBuilder::on_instruction);
    XML_SetStartDoctypeDeclHandler(parser.get(), TreeBuilder::on_doctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::unexpected(std::string(invalid_xml));
    const auto status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    // Tested before the status, because a stopped parse also reports an error and would otherwise
    // be described as malformed markup.
    if (builder.refused) return std::unexpected(std::string(invalid_xml));
    if (status != XML_STATUS_OK) {
        // Markers are looked for only after a failed parse, so a well-formed file with a =======
        // line in a text or comment is still accepted.
        if (auto line = merge_conflict_line(text)) return std::unexpected(merge_conflict_sentence(*line));
        const auto* reason = XML_ErrorString(XML_GetErrorCode(parser.get()));
        // Expat counts lines from 1 but columns from 0, hence the + 1.
        return std::unexpected(not_well_formed_sentence(XML_GetCurrentLineNumber(parser.get()),
                                                        XML_GetCurrentColumnNumber(parser.get()) + 1, reason ? reason : "unreadable markup"));
    }
    builder.nodes[0].end = builder.nodes.size();
    XmlDocument document;
    document.nodes_ = std::move(builder.nodes);
    return document;
}

std::string not_well_formed_sentence(std::size_t line, std::size_t column, std::string_view reason) {
    return "DataGrip XML is not well-formed at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
           std::string(reason) + ".";
}

std::string merge_conflict_sentence(std::size_t line) {
    return "DataGrip XML holds unresolved merge-conflict markers at line " + std::to_string(line) +
           ". Resolve the conflict in the file, then import it again.";
}

std::optional<std::size_t> merge_conflict_line(std::string_view text) {
    std::size_t line = 1;
    // The bound includes text.size(), so a last line without a newline, even an empty one, is
    // checked; start then passes the size and the loop ends.
    for (std::size_t start = 0; start <= text.size(); ++line) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (is_conflict_marker(text.substr(start, end - start))) return line;
        start = end + 1;
    }
    return std::nullopt;
}

std::string trimmed(std::string_view text) { return std::string(text::trim(text)); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string> xml_raw_text(const XmlDocument& doc, XmlDocument::Id element, std::string_view name) {
    auto found = doc.child(element, name);
    if (!found) return std::nullopt;
    auto value = doc.element_text(*found);
    // Text made only of white space is kept here, while xml_element_text treats it as missing. If
    // the first child with the name is empty, later ones are not tried.
    if (!value || value->empty()) return std::nullopt;
    return std::string(*value);
}

std::optional<std::string> xml_element_text(const XmlDocument& doc, XmlDocument::Id element, std::string_view name) {
    auto found = doc.child(element, name);
    if (!found) return std::nullopt;
    auto value = doc.element_text(*found);
    if (!value) return std::nullopt;
    auto result = trimmed(*value);
    if (result.empty()) return std::nullopt;
    return result;
}

// Containers are direct children of the data source, read in document order, so a later value
// replaces an earlier one of the same name, across containers too.
DataGripProperties read_datagrip_properties(const XmlDocument& doc, XmlDocument::Id data_source) {
    DataGripProperties properties;
    for (auto container : doc.node(data_source).children) {
        if (!doc.is_element(container, "driver-properties") && !doc.is_element(container, "jdbc-properties") &&
            !doc.is_element(container, "jdbc-additional-properties")) {
            continue;
        }
        // The walk covers elements at any depth and the container itself, which counts as a
        // property if it has a name.
        for (auto k = container; k < doc.node(container).end; ++k) {
            if (doc.node(k).kind != XmlKind::element) continue;
            auto name = doc.attribute(k, "name");
            if (!name) name = doc.attribute(k, "key");
            if (!name) name = doc.attribute(k, "property-name");
            if (!name) continue;
            // The next source is tried only when this one is absent: an empty value attribute is
            // stored as an empty string. Element text is stored untrimmed.
            auto value = doc.attribute(k, "value");
            if (!value) value = doc.attribute(k, "property-value");
            if (!value) value = doc.element_text(k);
            if (!value) continue;
            properties.insert_or_assign(std::string(*name), std::string(*value));
        }
    }
    return properties;
}

// A text already in the list is not added again, so a warning keeps the place of its first
// occurrence.
void push_import_warning(Warnings& warnings, std::string_view text) {
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.emplace_back(text);
}

}  // namespace sorvel::datagrip
