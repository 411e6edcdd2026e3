// One JSON object on one line, built field by field: the client emulator's
// machine-readable event log is a file of these, one per event.
#pragma once

#include <string>

namespace clientsim {

// Fields are appended in call order; keys are trusted, values are escaped.
class JSON_LINE {
public:
    // A text field.
    JSON_LINE& add(const char* key, const std::string& value);
    // A text field; a null value is written as null.
    JSON_LINE& add(const char* key, const char* value);
    // A number; a value that is not finite is written as null.
    JSON_LINE& add(const char* key, double value);
    // An integer.
    JSON_LINE& add(const char* key, int value);
    // An integer.
    JSON_LINE& add(const char* key, long value);
    // true or false.
    JSON_LINE& add_bool(const char* key, bool value);
    // The object, "{...}", without a line break.
    std::string str() const;

private:
    void key(const char* k);
    std::string body_;
};

// `s` as a JSON string literal with its quotes; control characters and bytes
// that are not valid UTF-8 are escaped so that every line stays valid JSON.
std::string json_quote(const std::string& s);

}  // namespace clientsim
