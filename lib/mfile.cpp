#include "mfile.h"

#ifdef _WIN32
#include <io.h>
// The C runtime's flush of a descriptor's data to the disk.
#define fsync _commit
#else
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <cstring>

#include "error_numbers.h"
#include "filesys.h"

namespace {

// Size of a fresh buffer, and of the stack buffer one printf formats into.
const int INITIAL_BUF_LEN = 65536;
const int PRINTF_BUF_LEN = 100000;

}  // namespace

MFILE::MFILE() : data(static_cast<char*>(malloc(INITIAL_BUF_LEN))), length(0), file(nullptr) {
    if (data) data[0] = 0;
}

MFILE::~MFILE() { free(data); }

int MFILE::open(const char* path, const char* mode) {
    file = kovra_fopen(path, mode);
    if (!file) return ERR_FOPEN;
    if (!data) {
        data = static_cast<char*>(malloc(INITIAL_BUF_LEN));
        length = 0;
        if (data) data[0] = 0;
    }
    return 0;
}

// Makes room for n more bytes and the NUL after them. There is no partial
// state to fall back on, so a failure is the caller's to report and exit on.
static bool grow(char*& data, int length, size_t n) {
    size_t need = static_cast<size_t>(length) + n + 1;
    // Testing n by itself catches a sum that wrapped: with length 5 and n the largest size_t, need
    // comes out as 5 and would pass the second test. The INT_MAX limit keeps length within its
    // int.
    if (n > static_cast<size_t>(INT_MAX) || need > static_cast<size_t>(INT_MAX)) return false;
    char* p;
    if (data) {
        // The block becomes exactly need bytes, with no spare room to rely on, so any append must
        // call grow first.
        p = static_cast<char*>(realloc(data, need));
    } else {
        p = static_cast<char*>(malloc(need > INITIAL_BUF_LEN ? need : INITIAL_BUF_LEN));
    }
    if (!p) return false;
    data = p;
    return true;
}

int MFILE::vprintf(const char* format, va_list args) {
    char buf[PRINTF_BUF_LEN];
    int k = vsnprintf(buf, sizeof(buf), format, args);
    // A result of 100000 already means cut text, because the NUL needs a byte too; 99999 is the
    // longest that fits. Nothing has been appended at this point.
    if (k >= PRINTF_BUF_LEN || k < 0) {
        fprintf(stderr, "ERROR: buffer too small in MFILE::vprintf()\n");
        fprintf(stderr, "ERROR: format: %s\n", format);
        fprintf(stderr, "ERROR: k=%d, BUFSIZE=%d\n", k, PRINTF_BUF_LEN);
        return -1;
    }
    if (!grow(data, length, k)) {
        fprintf(stderr, "ERROR: realloc() failed in MFILE::vprintf(); len %d n %d\n", length, k);
        exit(1);
    }
    memcpy(data + length, buf, k);
    length += k;
    data[length] = 0;
    return k;
}

int MFILE::printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vprintf(format, ap);
    va_end(ap);
    return n;
}

size_t MFILE::write(const void* p, size_t size, size_t nitems) {
    size_t n = size * nitems;
    // Dividing back exposes a wrapped product: with a 64-bit size_t, size 2 and nitems 2^63 give n
    // = 0, and 0 / 2 differs from nitems. A zero size skips the division.
    bool overflow = size && n / size != nitems;
    if (overflow || !grow(data, length, n)) {
        fprintf(stderr, "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n",
                length, static_cast<unsigned long>(size), static_cast<unsigned long>(nitems));
        exit(1);
    }
    if (n) memcpy(data + length, p, n);
    length += static_cast<int>(n);
    data[length] = 0;
    return nitems;
}

char MFILE::_putchar(char c) {
    if (!grow(data, length, 1)) {
        fprintf(stderr, "ERROR: realloc() failed in MFILE::_putchar(); len %d\n", length);
        exit(1);
    }
    data[length++] = c;
    data[length] = 0;
    return c;
}

int MFILE::puts(const char* s) {
    size_t n = strlen(s);
    if (!grow(data, length, n)) {
        fprintf(stderr, "ERROR: realloc() failed in MFILE::puts() len %d n %d\n", length,
                static_cast<int>(n));
        exit(1);
    }
    memcpy(data + length, s, n);
    length += static_cast<int>(n);
    data[length] = 0;
    return static_cast<int>(n);
}

int MFILE::flush() {
    // Without a file there is nowhere to write: the text stays held.
    if (!file) return ERR_FWRITE;
    size_t n = static_cast<size_t>(length);
    size_t written = n ? fwrite(data, 1, n, file) : 0;
    // The buffer is emptied before the result is checked, so text from a failed write is dropped
    // and a second flush does not repeat it.
    length = 0;
    if (data) data[0] = 0;
    if (written != n) return ERR_FWRITE;
    // The order matters: fflush passes stdio's bytes to the kernel, and only then can fsync push
    // them to the device.
    if (fflush(file)) return ERR_FFLUSH;
    if (fsync(fileno(file)) < 0) return ERR_FSYNC;
    return 0;
}

int MFILE::close() {
    if (file) {
        flush();
        fclose(file);
        file = nullptr;
    }
    free(data);
    data = nullptr;
    length = 0;
    return 0;
}

long MFILE::tell() const { return file ? ftell(file) : -1; }

// The block comes from malloc, so the new owner releases it with free. Clearing data here keeps
// the destructor from freeing it as well.
void MFILE::get_buf(char*& p, int& n) {
    p = data;
    n = length;
    data = nullptr;
    length = 0;
}
