/*
 * Builds a command's two forms from one argument list: argv passes each text on untouched, while
 * display joins them into one line and quotes only the values.
 */
#include "vm/command.h"

VBM_ARGUMENT word(const std::string& text) { return VBM_ARGUMENT(text, false); }

VBM_ARGUMENT value(const std::string& text) { return VBM_ARGUMENT(text, true); }

std::vector<std::string> VBM_COMMAND::argv() const {
    std::vector<std::string> args = {"VBoxManage", "-q"};
    for (const VBM_ARGUMENT& a : arguments) args.push_back(a.text);
    return args;
}

std::string VBM_COMMAND::display() const {
    std::string text = "VBoxManage -q";
    for (const VBM_ARGUMENT& a : arguments) {
        text += ' ';
        text += a.is_value ? vbm_quote(a.text) : a.text;
    }
    return text;
}

std::string vbm_escape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // The backslash is escaped too, so an added one can be told from the value's own: a\$b
        // comes out as a\\\$b.
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

std::string vbm_quote(const std::string& value) {
    return "\"" + vbm_escape(value) + "\"";
}
