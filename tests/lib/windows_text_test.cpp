#include "windows_text.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// Each row: the arguments, and the command line that CommandLineToArgvW
// splits back into them.
struct QUOTING_CASE {
    std::vector<std::string> args;
    std::string line;
};

TEST(WindowsCommandLine, QuotesOnlyWhatSplittingWouldChange) {
    const QUOTING_CASE cases[] = {
        {{"VBoxManage.exe", "showvminfo", "vm_1", "--machinereadable"},
         "VBoxManage.exe showvminfo vm_1 --machinereadable"},
        {{"C:\\Program Files\\Oracle\\VirtualBox\\VBoxManage.exe", "list"},
         "\"C:\\Program Files\\Oracle\\VirtualBox\\VBoxManage.exe\" list"},
        {{"p", ""}, "p \"\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        // Backslashes are literal unless a quote follows them.
        {{"p", "C:\\dir\\"}, "p C:\\dir\\"},
        {{"p", "C:\\my dir\\", "x"}, "p \"C:\\my dir\\\\\" x"},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {{"p", "tab\there", "new\nline"}, "p \"tab\there\" \"new\nline\""},
        // The program's own name is never escaped.
        {{"C:\\my dir\\p.exe", "a b"}, "\"C:\\my dir\\p.exe\" \"a b\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_command_line(c.args), c.line);
#ifdef _WIN32
        // Windows' own splitting gives the arguments back.
        int n = 0;
        wchar_t** split = CommandLineToArgvW(utf8_to_wide(c.line).c_str(), &n);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> back;
        for (int i = 0; i < n; i++) back.push_back(wide_to_utf8(split[i]));
        LocalFree(split);
        EXPECT_EQ(back, c.args) << c.line;
#endif
    }
}

#ifdef _WIN32
TEST(WindowsText, Utf8AndUtf16RoundTrip) {
    const std::string text = "slot \xc3\xa4\xe2\x82\xac \xf0\x9f\x98\x80";
    std::wstring wide = utf8_to_wide(text);
    EXPECT_EQ(wide, std::wstring(L"slot \u00e4\u20ac \U0001F600"));
    EXPECT_EQ(wide_to_utf8(wide), text);
}
#endif

}  // namespace
