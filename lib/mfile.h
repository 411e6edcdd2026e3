// MFILE: collects output in memory and writes it to its file in one piece on
// flush or close, followed by an fsync, so a reader never sees half a file
// written by a process that is still formatting it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

class MFILE {
public:
    char* data;     // heap text written so far, NUL-terminated; null after close or get_buf
    int length;     // bytes held
    FILE* file;     // the file flush writes to (set by open)

    // Holds an empty 65536-byte buffer; no file.
    MFILE();
    // Frees the buffer if still held (the file is closed only by close).
    ~MFILE();

    // Opens `path` with kovra_fopen; 0, or -108 if it cannot be opened.
    int open(const char* path, const char* mode);
    // Appends formatted text; the formatted length, or -1 (text of 100000 bytes or more).
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // As printf, with the arguments in a va_list.
    int vprintf(const char* format, va_list args);
    // Appends size*nitems bytes; returns nitems. Growing the buffer and failing
    // (as here, also in vprintf, _putchar and puts) ends the process with status 1.
    size_t write(const void* p, size_t size, size_t nitems);
    // Appends one byte; returns c.
    char _putchar(char c);
    // Appends `s` (no newline); returns its length.
    int puts(const char* s);
    // Writes the held bytes to the file and empties the buffer, then fflush and
    // fsync: 0, -105 (short write, or no file open), -216 or -217.
    int flush();
    // Flushes and closes the file if open, frees the buffer (length 0); always 0.
    int close();
    // ftell of the file, or -1 if none is open.
    long tell() const;
    // Hands the buffer and its length to the caller, who then owns it.
    void get_buf(char*& p, int& n);
};
