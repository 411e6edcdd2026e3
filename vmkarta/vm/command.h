// One VBoxManage command as the argument list the tool is started with. Each
// argument is a word (option text of this program, or a number it formatted)
// or a value (a name, path, OS type, controller name, UUID or interface name
// that came from the job, the slot or VirtualBox). The list is started as it
// is, without a shell, so no value is ever read as more than one argument;
// values and words differ only in how the command is shown in the log, the
// trace and the replay record. Whether it is a query or a change chooses its
// time limit.
#ifndef VMKARTA_VM_COMMAND_H
#define VMKARTA_VM_COMMAND_H

#include <initializer_list>
#include <string>
#include <vector>

// One argument of a command.
struct VBM_ARGUMENT {
    std::string text;  // the argument exactly as the tool receives it
    bool is_value;     // shown through vbm_quote; a word is shown as it is

    // A word from literal option text; implicit, so that a command reads as
    // its list: {"controlvm", value(vm_name), "pause"}.
    VBM_ARGUMENT(const char* word) : text(word), is_value(false) {}

private:
    friend VBM_ARGUMENT word(const std::string& text);
    friend VBM_ARGUMENT value(const std::string& text);
    VBM_ARGUMENT(const std::string& text, bool is_value) : text(text), is_value(is_value) {}
};

// A word this program composed (a number it formatted, an option built from parts).
VBM_ARGUMENT word(const std::string& text);
// A value that did not come from this program's own text.
VBM_ARGUMENT value(const std::string& text);

// What a command does, which sets how long it may take.
enum class VBM_KIND {
    QUERY,   // reads only: "--version", "list", "showvminfo", "showhdinfo", "snapshot ... list", "debugvm"
    CHANGE,  // every other command
};

// A VBoxManage command: its kind and its arguments after "VBoxManage -q".
class VBM_COMMAND {
public:
    VBM_KIND kind;
    std::vector<VBM_ARGUMENT> arguments;

    // A command of `kind` with `arguments`.
    VBM_COMMAND(VBM_KIND kind, std::initializer_list<VBM_ARGUMENT> arguments)
        : kind(kind), arguments(arguments) {}
    // Appends `argument`; the command itself, for chaining.
    VBM_COMMAND& operator<<(const VBM_ARGUMENT& argument) {
        arguments.push_back(argument);
        return *this;
    }
    // The vector the tool is started with: "VBoxManage", "-q", then the arguments.
    std::vector<std::string> argv() const;
    // The command as the log, the trace and the replay record show it:
    // "VBoxManage -q " and the arguments joined by single blanks, each value
    // through vbm_quote, each word as it is.
    std::string display() const;
};

// A query with `arguments`.
inline VBM_COMMAND query(std::initializer_list<VBM_ARGUMENT> arguments) {
    return VBM_COMMAND(VBM_KIND::QUERY, arguments);
}
// A change with `arguments`.
inline VBM_COMMAND change(std::initializer_list<VBM_ARGUMENT> arguments) {
    return VBM_COMMAND(VBM_KIND::CHANGE, arguments);
}

// `value` with a backslash put before every double quote, backslash, dollar
// sign and backquote: how a value is shown inside double quotes.
std::string vbm_escape(const std::string& value);
// `value` escaped and put between double quotes: how a value is shown.
std::string vbm_quote(const std::string& value);

#endif
