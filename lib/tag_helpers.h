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

int copy_stream(FILE* in, FILE* out);
int dup_element_contents(FILE* in, const char* end_tag, char** out);
int copy_element_contents(FILE* in, const char* end_tag, char* out, int len);
int copy_element_contents(FILE* in, const char* end_tag, std::string& out);
int copy_element_contents(MIOFILE& in, const char* end_tag, char* out, int len);
int copy_element_contents(MIOFILE& in, const char* end_tag, std::string& out);
int skip_unrecognized(char* line, MIOFILE& in);
void replace_element_contents(char* buf, const char* start, const char* end,
                              const char* replacement);
bool remove_element(char* buf, const char* start, const char* end);
bool str_replace(char* buf, const char* old_text, const char* new_text);
void extract_venue(const char* in, const char* venue, char* out, int len);
char* sgets(char* out, int len, char*& p);
