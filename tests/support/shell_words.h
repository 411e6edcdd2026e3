// The words a POSIX shell makes of a command line, without any expansion:
// for tests that hand the stand-in a line through a shell, or compare with
// the text of a command as the log and the trace show it (values in double
// quotes with \", \\, \$ and \` inside, words as they are).
#pragma once

#include <string>
#include <vector>

// Blanks separate words; "..." keeps blanks and takes \", \\, \$ and \` as
// the character; '...' is literal; a backslash outside quotes takes the next
// character.
inline std::vector<std::string> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    const std::string& s = line;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\' && i + 1 < s.size()) {
            word += s[++i];
        } else if (c == '\'') {
            while (++i < s.size() && s[i] != '\'') word += s[i];
        } else if (c == '"') {
            while (++i < s.size() && s[i] != '"') {
                char n = i + 1 < s.size() ? s[i + 1] : 0;
                if (s[i] == '\\' && (n == '"' || n == '\\' || n == '$' || n == '`')) {
                    word += n;
                    i++;
                } else {
                    word += s[i];
                }
            }
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}
