// String fields of the task-file records: reading an element into a fixed-size
// field, and writing one escaped. A value longer than its field is read whole
// and then cut, so the field always ends up NUL-terminated and nothing after
// the element is lost.
#pragma once

#include "parse.h"

// If `current` is the start tag `name` (or `name/`), reads the element with
// XML_PARSER::parse_str (entities decoded) and stores the value cut to
// size - 1 bytes; false (field unchanged) if it is another element or malformed.
bool parse_str_field(XML_PARSER& xp, const char* name, char* field, int size);

// Copies src into dst of `size` bytes, cut to size - 1 bytes, NUL-terminated.
void copy_str_field(char* dst, const char* src, int size);

// Writes indent, "<tag>", value passed through xml_escape (never cut), "</tag>"
// and a newline.
void write_str_field(MIOFILE& out, const char* indent, const char* tag, const char* value);
