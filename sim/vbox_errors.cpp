/*
 * Turns the three error types that commands throw into "VBoxManage: error:" lines, and supplies
 * the fixed progress and driver warning texts. The three formatters share prefixed for the message
 * and then add their own closing lines. The functions only build strings; the caller decides where
 * they are printed.
 */
#include "vbox_errors.h"

#include "vbox_text.h"

namespace vboxsim {

std::string result_code_name(uint32_t code) {
    switch (code) {
        case E_FAIL_CODE: return "NS_ERROR_FAILURE";
        case E_INVALIDARG_CODE: return "NS_ERROR_INVALID_ARG";
        case E_ACCESSDENIED_CODE: return "E_ACCESSDENIED";
        case CO_E_SERVER_EXEC_FAILURE_CODE: return "CO_E_SERVER_EXEC_FAILURE";
        case RPC_S_SERVER_UNAVAILABLE_CODE: return "RPC_S_SERVER_UNAVAILABLE";
        case VBOX_E_OBJECT_NOT_FOUND: return "VBOX_E_OBJECT_NOT_FOUND";
        case VBOX_E_INVALID_VM_STATE: return "VBOX_E_INVALID_VM_STATE";
        case VBOX_E_VM_ERROR: return "VBOX_E_VM_ERROR";
        case VBOX_E_FILE_ERROR: return "VBOX_E_FILE_ERROR";
        case VBOX_E_IPRT_ERROR: return "VBOX_E_IPRT_ERROR";
        case VBOX_E_INVALID_OBJECT_STATE: return "VBOX_E_INVALID_OBJECT_STATE";
        case VBOX_E_XML_ERROR: return "VBOX_E_XML_ERROR";
        case VBOX_E_OBJECT_IN_USE: return "VBOX_E_OBJECT_IN_USE";
        case VBOX_E_TIMEOUT: return "VBOX_E_TIMEOUT";
        // A code without a name is shown as eight hex digits, so 5 gives "0x00000005" and the
        // details line carries the number twice.
        default: return strprintf("0x%08x", code);
    }
}

// Puts the prefix on every line of the message, so a multi-line text such as the usage stays
// marked as an error throughout.
static std::string prefixed(const std::string& text) {
    std::string out;
    for (const auto& line : split(text, '\n')) out += "VBoxManage: error: " + line + "\n";
    return out;
}

std::string format_com_error(const ComError& err) {
    std::string out = prefixed(err.message);
    // The dispatcher reads the code for its log back from the "(0x%08x)" part, so that form must
    // be kept. A message with a "(0x...)" group of its own would be found first.
    out += strprintf("VBoxManage: error: Details: code %s (0x%08x), component %s, interface %s, callee nsISupports\n",
                     result_code_name(err.code).c_str(), err.code, err.component.c_str(), err.interface.c_str());
    // The context is empty by default, and then the line is left out.
    if (!err.context.empty()) out += "VBoxManage: error: Context: \"" + err.context + "\"\n";
    return out;
}

std::string format_plain_error(const PlainError& err) { return prefixed(err.message); }

std::string format_syntax_error(const SyntaxError& err) {
    return prefixed(err.message) + "VBoxManage: error: Syntax error; see 'VBoxManage help' for the usage.\n";
}

std::string progress_line() { return "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n"; }

// The name must match exactly, in lower case.
std::string driver_warning_text(const std::string& which) {
    if (which == "ubuntu")
        return "WARNING: The character device /dev/vboxdrv does not exist.\n"
               "\t Please install the virtualbox-dkms package and the appropriate\n"
               "\t headers, most likely linux-headers-generic.\n"
               "\n"
               "\t You will not be able to start VMs until this problem is fixed.\n";
    if (which == "oracle")
        return "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
               "         available for the current kernel or it failed to load.\n"
               "         Please recompile the kernel module and install it.\n"
               "         You will not be able to start VMs until this problem is fixed.\n";
    return "";
}

}  // namespace vboxsim
