// A small XML element tree for the stand-in's settings files: elements with
// attributes and children, text content of leaf elements; no namespaces, DTDs
// or mixed content.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vboxsim {

struct XmlNode {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<XmlNode> children;
    std::string text;

    // Value of attribute key, or def when it is absent.
    std::string get(const std::string& key, const std::string& def = "") const;
    // Integer value of attribute key, or def when absent or not a number.
    long long get_int(const std::string& key, long long def) const;
    // True when the attribute is present.
    bool has(const std::string& key) const;
    // Sets (or replaces) attribute key.
    void set(const std::string& key, const std::string& value);
    // Appends a child element and returns it.
    XmlNode& add(const std::string& child_name);
    // First child of that name, or null.
    const XmlNode* child(const std::string& child_name) const;
    // All children of that name, in order.
    std::vector<const XmlNode*> all(const std::string& child_name) const;
};

// The document text: an XML declaration and the tree, indented by two blanks.
std::string xml_write(const XmlNode& root);
// Parses text into root; false with a short reason in error on malformed input.
bool xml_parse(const std::string& text, XmlNode& root, std::string& error);

}  // namespace vboxsim
