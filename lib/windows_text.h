// Text at the edges of a Windows program: Windows takes and gives paths,
// arguments and the environment in UTF-16, while everything inside this
// system is UTF-8; and a program's arguments travel as one command line that
// the started program splits again by the rules of CommandLineToArgvW.
#pragma once

#include <string>
#include <vector>

// The command line that CommandLineToArgvW (and the C runtime's own
// splitting) turns back into exactly `args`: each argument quoted when it is
// empty or holds a space, tab, newline, vertical tab or quote, with the
// backslashes before a quote and before the closing quote doubled. The
// first argument, the program, is split by a rule of its own (up to the
// closing quote, no escapes): it is quoted when it holds a space or tab.
std::string windows_command_line(const std::vector<std::string>& args);

#ifdef _WIN32
// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring utf8_to_wide(const std::string& text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string wide_to_utf8(const std::wstring& text);
#endif
