// Line-oriented tag helpers: find a tag by substring search in a buffer or a
// file and take the text after it, knowing nothing of nesting. Used for short
// client messages and the few lines read before the runtime is up; also the
// escaping used when writing XML.
#pragma once

#include <cstdio>
#include <string>

#include "miofile.h"

// The value after the full opening tag `tag` (e.g. "<soft_link>"), trimmed and decoded.
bool parse_str(const char* buf, const char* tag, char* out, int len);
bool parse_str(const char* buf, const char* tag, std::string& out);
// `<name/>` or `<name />` is true; else the number after `<name>`, != 0.
bool parse_bool(const char* buf, const char* name, bool& v);
// The text between the two double quotes that follow `name`, or "".
void parse_attr(const char* buf, const char* name, char* out, int len);
// Copies an element's body, line by line, into a heap string; 0, -112 or -101.
int dup_element(FILE* in, const char* name, char** out);
// Appends s to the heap string p; 0 or -101 (p then null).
int strcatdup(char*& p, char* s);
// Escapes & < controls and bytes >= 128 as entities, stopping near len.
void xml_escape(const char* in, char* out, int len);
// Escapes only bytes >= 128.
void non_ascii_escape(const char* in, char* out, int len);

// Copies in to out in 1024-byte blocks up to the first short block; 0 or -105.
int copy_stream(FILE* in, FILE* out);
// The lines before the first one containing end_tag, as a heap string; 0 or -112.
int dup_element_contents(FILE* in, const char* end_tag, char** out);
// The lines before the end_tag line into out; lines that do not fit are
// skipped and make the result -112; end of file is -112.
int copy_element_contents(FILE* in, const char* end_tag, char* out, int len);
// The bytes before end_tag (one byte after it is consumed); 0 or -112.
int copy_element_contents(FILE* in, const char* end_tag, std::string& out);
// The lines before the end_tag line into out; -112 at the first line that
// does not fit or at end of input.
int copy_element_contents(MIOFILE& in, const char* end_tag, char* out, int len);
// The lines before the end_tag line; -112 (with a message) at end of input.
int copy_element_contents(MIOFILE& in, const char* end_tag, std::string& out);
// Skips the element whose start tag is in `line`; 0 or -112.
int skip_unrecognized(char* line, MIOFILE& in);
// Replaces what lies between the first `start` and the following `end`.
void replace_element_contents(char* buf, const char* start, const char* end,
                              const char* replacement);
// Removes the first `start` through the following `end`; true if removed.
bool remove_element(char* buf, const char* start, const char* end);
// Replaces the first old_text by new_text; true if there was one.
bool str_replace(char* buf, const char* old_text, const char* new_text);
// The venue's section of `in`, or `in` without any venue section.
void extract_venue(const char* in, const char* venue, char* out, int len);
// The next newline-terminated line of p without its newline; null if none.
char* sgets(char* out, int len, char*& p);
