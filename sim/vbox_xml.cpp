/*
 * Turns settings text into an XmlNode tree and back. xml_parse runs a recursive-descent Parser
 * over the text: one position, i, moves forward through skip_misc and element, and the first
 * failure is recorded and passed up as false. xml_write walks the tree the other way, escaping as
 * it goes. What escape writes, decode has to read back, so a reference added to the first needs
 * support in the second.
 */
#include "vbox_xml.h"

#include <cctype>
#include <cstdlib>

#include "vbox_text.h"

namespace vboxsim {

std::string XmlNode::get(const std::string& key, const std::string& def) const {
    for (const auto& a : attrs)
        if (a.first == key) return a.second;
    return def;
}

long long XmlNode::get_int(const std::string& key, long long def) const {
    long long v;
    return parse_int(get(key), v) ? v : def;
}

bool XmlNode::has(const std::string& key) const {
    for (const auto& a : attrs)
        if (a.first == key) return true;
    return false;
}

void XmlNode::set(const std::string& key, const std::string& value) {
    for (auto& a : attrs)
        if (a.first == key) {
            a.second = value;
            return;
        }
    attrs.emplace_back(key, value);
}

// The reference points into the children vector, so another add on the same parent may leave it
// dangling: finish one child before adding its sibling. Pointers from child and all have the same
// limit.
XmlNode& XmlNode::add(const std::string& child_name) {
    children.emplace_back();
    children.back().name = child_name;
    return children.back();
}

const XmlNode* XmlNode::child(const std::string& child_name) const {
    for (const auto& c : children)
        if (c.name == child_name) return &c;
    return nullptr;
}

std::vector<const XmlNode*> XmlNode::all(const std::string& child_name) const {
    std::vector<const XmlNode*> out;
    for (const auto& c : children)
        if (c.name == child_name) out.push_back(&c);
    return out;
}

// Line feeds and tabs in attributes become references because XML readers normalise the raw
// characters there to blanks. A carriage return is escaped in text as well, since readers turn a
// raw one into a line feed. Quotes matter only in attributes, which write_node delimits with
// double quotes.
static std::string escape(const std::string& s, bool attr) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attr ? "&quot;" : "\""; break;
            case '\n': out += attr ? "&#10;" : "\n"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += attr ? "&#9;" : "\t"; break;
            default: out += c;
        }
    }
    return out;
}

static void write_node(const XmlNode& n, int depth, std::string& out) {
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    out += indent + "<" + n.name;
    for (const auto& a : n.attrs) out += " " + a.first + "=\"" + escape(a.second, true) + "\"";
    if (n.children.empty() && n.text.empty()) {
        out += "/>\n";
        return;
    }
    out += ">";
    // Leaf text stays on the line of its tags with no blanks added, because element keeps white
    // space in a leaf as part of its value. Once a node has children, its own text is not written.
    if (n.children.empty()) {
        out += escape(n.text, false) + "</" + n.name + ">\n";
        return;
    }
    out += "\n";
    for (const auto& c : n.children) write_node(c, depth + 1, out);
    out += indent + "</" + n.name + ">\n";
}

std::string xml_write(const XmlNode& root) {
    std::string out = "<?xml version=\"1.0\"?>\n";
    write_node(root, 0, out);
    return out;
}

namespace {

struct Parser {
    explicit Parser(const std::string& text) : s(text) {}
    const std::string& s;
    size_t i = 0;
    std::string error;

    bool fail(const std::string& why) {
        // The first reason wins, with the offset reached at that moment. The constant false lets
        // callers write "return fail(...)".
        if (error.empty()) error = strprintf("%s at offset %zu", why.c_str(), i);
        return false;
    }
    void skip_space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    }
    bool skip_misc() {
        for (;;) {
            skip_space();
            // At the end of the input i equals s.size(), where compare is still allowed and finds
            // no match, so the loop leaves through the return.
            if (s.compare(i, 4, "<!--") == 0) {
                size_t e = s.find("-->", i + 4);
                if (e == std::string::npos) return fail("unterminated comment");
                i = e + 3;
            } else if (s.compare(i, 2, "<?") == 0) {
                size_t e = s.find("?>", i + 2);
                if (e == std::string::npos) return fail("unterminated declaration");
                i = e + 2;
            } else {
                return true;
            }
        }
    }
    static bool name_char(char c) {
        // isalnum is undefined for negative values other than EOF, which bytes above 127 become
        // where char is signed.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
    }
    std::string read_name() {
        size_t b = i;
        while (i < s.size() && name_char(s[i])) ++i;
        return s.substr(b, i - b);
    }
    bool decode(const std::string& raw, std::string& out) {
        out.clear();
        // Goes through raw once and never rescans its output: "&amp;lt;" gives the four characters
        // "&lt;", not "<".
        for (size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '&') {
                out += raw[k];
                continue;
            }
            size_t semi = raw.find(';', k);
            if (semi == std::string::npos) return fail("bad entity");
            std::string ent = raw.substr(k + 1, semi - k - 1);
            if (ent == "amp") out += '&';
            else if (ent == "lt") out += '<';
            else if (ent == "gt") out += '>';
            else if (ent == "quot") out += '"';
            else if (ent == "apos") out += '\'';
            else if (ent.size() > 1 && ent[0] == '#') {
                long code = ent[1] == 'x' ? strtol(ent.c_str() + 2, nullptr, 16) : strtol(ent.c_str() + 1, nullptr, 10);
                // A reference becomes a single char, so codes end at 127: "&#65;" and "&#x41;"
                // both give "A", while "&#233;" fails. Bytes above 127 that stand in the text
                // directly are copied unchanged.
                if (code <= 0 || code > 127) return fail("unsupported character reference");
                out += static_cast<char>(code);
            } else {
                return fail("unknown entity");
            }
            k = semi;
        }
        return true;
    }
    bool element(XmlNode& n, int depth) {
        // The root has depth 0, so 65 nested levels pass and the next one fails. The limit bounds
        // the recursion.
        if (depth > 64) return fail("nesting too deep");
        if (i >= s.size() || s[i] != '<') return fail("expected element");
        ++i;
        n.name = read_name();
        if (n.name.empty()) return fail("expected element name");
        for (;;) {
            skip_space();
            if (i >= s.size()) return fail("unterminated tag");
            if (s.compare(i, 2, "/>") == 0) {
                i += 2;
                return true;
            }
            if (s[i] == '>') {
                ++i;
                break;
            }
            std::string key = read_name();
            if (key.empty()) return fail("expected attribute name");
            skip_space();
            if (i >= s.size() || s[i] != '=') return fail("expected '='");
            ++i;
            skip_space();
            if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return fail("expected quoted value");
            char q = s[i++];
            size_t e = s.find(q, i);
            if (e == std::string::npos) return fail("unterminated value");
            std::string value;
            if (!decode(s.substr(i, e - i), value)) return false;
            n.attrs.emplace_back(key, value);
            i = e + 1;
        }
        // Text is gathered raw, across comments, and decoded at the end tag: "a<!--x-->b" gives
        // "ab".
        std::string raw_text;
        for (;;) {
            if (i >= s.size()) return fail("unterminated element " + n.name);
            if (s.compare(i, 4, "<!--") == 0) {
                size_t e = s.find("-->", i + 4);
                if (e == std::string::npos) return fail("unterminated comment");
                i = e + 3;
            } else if (s.compare(i, 2, "</") == 0) {
                i += 2;
                if (read_name() != n.name) return fail("mismatched end tag");
                skip_space();
                if (i >= s.size() || s[i] != '>') return fail("expected '>'");
                ++i;
                break;
            } else if (s[i] == '<') {
                n.children.emplace_back();
                // The recursion appends to the new child's own vector, not to n.children, so the
                // reference to back() stays valid throughout.
                if (!element(n.children.back(), depth + 1)) return false;
            } else {
                raw_text += s[i++];
            }
        }
        // Indentation between child elements also lands in raw_text; it is dropped here, while a
        // leaf keeps its text exactly.
        if (n.children.empty()) return decode(raw_text, n.text);
        return true;
    }
};

}  // namespace

bool xml_parse(const std::string& text, XmlNode& root, std::string& error) {
    Parser p{text};
    // Clears whatever the caller's node held. After a failure root may hold the part of the tree
    // read so far.
    root = XmlNode();
    bool ok = p.skip_misc() && p.element(root, 0) && p.skip_misc();
    if (ok && p.i != text.size()) ok = p.fail("content after the root element");
    error = p.error;
    return ok;
}

}  // namespace vboxsim
