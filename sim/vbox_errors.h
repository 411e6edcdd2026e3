// How a VBoxManage command fails: a COM result code with its message, a
// message without a code, or a syntax error; and how each is printed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vboxsim {

// COM and VirtualBox result codes the stand-in prints.
constexpr uint32_t E_FAIL_CODE = 0x80004005;
constexpr uint32_t E_INVALIDARG_CODE = 0x80070057;
constexpr uint32_t E_ACCESSDENIED_CODE = 0x80070005;
constexpr uint32_t CO_E_SERVER_EXEC_FAILURE_CODE = 0x80080005;
constexpr uint32_t RPC_S_SERVER_UNAVAILABLE_CODE = 0x800706BA;
constexpr uint32_t VBOX_E_OBJECT_NOT_FOUND = 0x80BB0001;
constexpr uint32_t VBOX_E_INVALID_VM_STATE = 0x80BB0002;
constexpr uint32_t VBOX_E_VM_ERROR = 0x80BB0003;
constexpr uint32_t VBOX_E_FILE_ERROR = 0x80BB0004;
constexpr uint32_t VBOX_E_IPRT_ERROR = 0x80BB0005;
constexpr uint32_t VBOX_E_INVALID_OBJECT_STATE = 0x80BB0007;
constexpr uint32_t VBOX_E_XML_ERROR = 0x80BB000A;
constexpr uint32_t VBOX_E_OBJECT_IN_USE = 0x80BB000C;
constexpr uint32_t VBOX_E_TIMEOUT = 0x80BB0010;

// Symbolic name of a code ("VBOX_E_OBJECT_NOT_FOUND"), or "0x..." for unknown ones.
std::string result_code_name(uint32_t code);

// A failed API call: printed as error, details and context lines; exit status 1.
struct ComError {
    ComError(uint32_t c, std::string msg, std::string comp = "MachineWrap", std::string iface = "IMachine",
             std::string ctx = "")
        : code(c), message(std::move(msg)), component(std::move(comp)), interface(std::move(iface)),
          context(std::move(ctx)) {}
    uint32_t code;
    std::string message;
    std::string component;
    std::string interface;
    std::string context;
};

// A failure reported without a result code; exit status 1.
struct PlainError {
    std::string message;
};

// A malformed command line; exit status 2.
struct SyntaxError {
    std::string message;
};

// The text VBoxManage prints for err ("VBoxManage: error: ..." lines).
std::string format_com_error(const ComError& err);
// The text printed for a failure without code.
std::string format_plain_error(const PlainError& err);
// The text printed for a syntax error.
std::string format_syntax_error(const SyntaxError& err);
// The progress line of a long operation, "0%...10%...100%" and a newline.
std::string progress_line();
// The paragraph Linux packages' start scripts print before every answer when
// the kernel driver is missing: "ubuntu" (Debian's and Ubuntu's, "The
// character device /dev/vboxdrv does not exist"), "oracle" (Oracle's and RPM
// Fusion's, "The vboxdrv kernel module is not loaded"); "" for another name.
std::string driver_warning_text(const std::string& which);

}  // namespace vboxsim
