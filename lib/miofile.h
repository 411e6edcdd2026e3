// MIOFILE: one stream type that every XML reader and writer goes through, so
// the same code can target a stdio file, a growing memory file or a caller's
// buffer. It owns nothing: it never opens, closes or frees what it points to.
#pragma once

#include <cstdio>

class MFILE;

class MIOFILE {
public:
    MFILE* mem_file;          // memory file written by printf; null when unused
    char* out_buf;            // caller's buffer for buffer writing
    int out_buf_len;          // size of out_buf in bytes
    const char* in_ptr;       // read position in a NUL-terminated input buffer
    FILE* file;               // stdio stream for reading and writing; null when unused

    // No source or target set.
    MIOFILE();
    // Does nothing: the stream owns nothing.
    ~MIOFILE();

    // Read from and write to `f`.
    void init_file(FILE* f);
    // Write to the memory file `m`.
    void init_mfile(MFILE* m);
    // Read from the NUL-terminated `buf`, which must outlive the reading.
    void init_buf_read(const char* buf);
    // Write into `buf` of `len` bytes; `buf` becomes the empty string at once.
    void init_buf_write(char* buf, int len);

    // Formatted write to the memory file, else the stdio file, else the buffer
    // (cut to the room left); returns the underlying formatter's result.
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // stdio's fgets in file mode; in buffer mode, the next newline-terminated
    // line cut to len-1 bytes, or null when no newline remains.
    char* fgets(char* buf, int len);
    // stdio's ungetc in file mode; in buffer mode steps back one byte and returns c.
    int _ungetc(int c);
    // True when `file` is null or at end of file (always true in buffer mode).
    bool eof();

    // The next byte (0-255), or EOF at end of input; a NUL byte also counts as
    // end of input, and so does a stream with no source set. File mode reads
    // through the unlocked stdio getter: the runtime keeps a second thread
    // alive, and the locking getter would then pay for a lock on every byte.
    inline int _getc() {
        if (file) {
#ifdef _WIN32
            int c = _getc_nolock(file);
#else
            int c = getc_unlocked(file);
#endif
            return c == 0 ? EOF : c;
        }
        if (!in_ptr) return EOF;
        unsigned char c = static_cast<unsigned char>(*in_ptr);
        if (!c) return EOF;
        in_ptr++;
        return c;
    }
};
