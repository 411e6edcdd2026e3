#include "miofile.h"

#include <cstdarg>
#include <cstring>

#include "mfile.h"

MIOFILE::MIOFILE()
    : mem_file(nullptr), out_buf(nullptr), out_buf_len(0), in_ptr(nullptr), file(nullptr) {}

MIOFILE::~MIOFILE() {}

void MIOFILE::init_file(FILE* f) { file = f; }

void MIOFILE::init_mfile(MFILE* m) { mem_file = m; }

void MIOFILE::init_buf_read(const char* buf) { in_ptr = buf; }

void MIOFILE::init_buf_write(char* buf, int len) {
    out_buf = buf;
    out_buf_len = len;
    if (buf && len > 0) buf[0] = 0;
}

int MIOFILE::printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int retval;
    if (mem_file) {
        retval = mem_file->vprintf(format, ap);
    } else if (file) {
        retval = vfprintf(file, format, ap);
    } else if (out_buf && out_buf_len > 0) {
        // Append after the text already there; vsnprintf cuts what does not
        // fit and always leaves the buffer NUL-terminated.
        size_t used = strlen(out_buf);
        size_t room = static_cast<size_t>(out_buf_len) > used ? out_buf_len - used : 0;
        retval = vsnprintf(room ? out_buf + used : nullptr, room, format, ap);
    } else {
        retval = vsnprintf(nullptr, 0, format, ap);
    }
    va_end(ap);
    return retval;
}

char* MIOFILE::fgets(char* buf, int len) {
    if (file) return ::fgets(buf, len, file);
    if (!in_ptr || len <= 0) return nullptr;
    // Only whole lines are returned: a last line without its newline stays unread.
    const char* nl = strchr(in_ptr, '\n');
    if (!nl) return nullptr;
    size_t n = static_cast<size_t>(nl - in_ptr) + 1;
    if (n > static_cast<size_t>(len - 1)) n = len - 1;
    memcpy(buf, in_ptr, n);
    buf[n] = 0;
    in_ptr = nl + 1;
    return buf;
}

int MIOFILE::_ungetc(int c) {
    if (file) return ungetc(c, file);
    // The parser only pushes back the byte it has just read, so stepping back
    // restores it without writing into the caller's text.
    if (in_ptr) in_ptr--;
    return c;
}

bool MIOFILE::eof() {
    if (!file) return true;
    return feof(file) != 0;
}
