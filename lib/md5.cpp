// MD5 message digest, after the algorithm's description in RFC 1321.
//
// The compression function is unrolled and keeps the chaining words in
// locals across whole runs of blocks; input is read as little-endian 32-bit
// words straight from the caller's buffer whenever a full block is there, so
// the bulk of a long message is never copied.

#include "md5.h"

#include <cstdio>
#include <cstring>

#include "error_numbers.h"

namespace {

// Needs s from 1 to 31, since s = 0 would shift right by the full 32 bits, which is undefined; the
// steps below use 4 to 23. For example, rotl(0x80000001, 4) joins 0x10 and 0x8 into 0x18.
inline uint32_t rotl(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// Reads through memcpy because p may have any alignment. The bytes 01 02 03 04 give 0x04030201 on
// either byte order, the swap being needed only on big-endian machines.
inline uint32_t load_le32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void store_le32(unsigned char* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, 4);
}

// One step of each round. F is written as d ^ (b & (c ^ d)); G as the sum of
// two disjoint masks so that both halves can be formed in parallel.
#define STEP_F(a, b, c, d, x, s, k) \
    a += ((d) ^ ((b) & ((c) ^ (d)))) + (x) + (k); \
    a = rotl(a, s) + (b)
// Each step macro expands to several statements, so it must not stand as the body of an unbraced
// if or loop.
#define STEP_G(a, b, c, d, x, s, k) \
    a += (x) + (k) + ((c) & ~(d)); \
    a += (b) & (d); \
    a = rotl(a, s) + (b)
#define STEP_H(a, b, c, d, x, s, k) \
    a += ((b) ^ (c) ^ (d)) + (x) + (k); \
    a = rotl(a, s) + (b)
#define STEP_I(a, b, c, d, x, s, k) \
    a += ((c) ^ ((b) | ~(d))) + (x) + (k); \
    a = rotl(a, s) + (b)

// Runs the compression function over nblocks consecutive 64-byte blocks.
void md5_blocks(uint32_t abcd[4], const unsigned char* p, size_t nblocks) {
    uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
    for (; nblocks; nblocks--, p += 64) {
        const uint32_t x0 = load_le32(p), x1 = load_le32(p + 4), x2 = load_le32(p + 8),
                       x3 = load_le32(p + 12), x4 = load_le32(p + 16), x5 = load_le32(p + 20),
                       x6 = load_le32(p + 24), x7 = load_le32(p + 28), x8 = load_le32(p + 32),
                       x9 = load_le32(p + 36), x10 = load_le32(p + 40), x11 = load_le32(p + 44),
                       x12 = load_le32(p + 48), x13 = load_le32(p + 52), x14 = load_le32(p + 56),
                       x15 = load_le32(p + 60);
        // The state before the block is kept because it is added back after the four rounds.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // The values never move between variables; the arguments rotate instead, so each step
        // updates the next variable in the order a, d, c, b. Each step uses the result of the one
        // before it, so their order is fixed. This round takes the words in order.
        STEP_F(a, b, c, d, x0, 7, 0xd76aa478);
        STEP_F(d, a, b, c, x1, 12, 0xe8c7b756);
        STEP_F(c, d, a, b, x2, 17, 0x242070db);
        STEP_F(b, c, d, a, x3, 22, 0xc1bdceee);
        STEP_F(a, b, c, d, x4, 7, 0xf57c0faf);
        STEP_F(d, a, b, c, x5, 12, 0x4787c62a);
        STEP_F(c, d, a, b, x6, 17, 0xa8304613);
        STEP_F(b, c, d, a, x7, 22, 0xfd469501);
        STEP_F(a, b, c, d, x8, 7, 0x698098d8);
        STEP_F(d, a, b, c, x9, 12, 0x8b44f7af);
        STEP_F(c, d, a, b, x10, 17, 0xffff5bb1);
        STEP_F(b, c, d, a, x11, 22, 0x895cd7be);
        STEP_F(a, b, c, d, x12, 7, 0x6b901122);
        STEP_F(d, a, b, c, x13, 12, 0xfd987193);
        STEP_F(c, d, a, b, x14, 17, 0xa679438e);
        STEP_F(b, c, d, a, x15, 22, 0x49b40821);

        // Step i of this round, counted from 0, takes word (5i + 1) mod 16: 1, 6, 11, 0 and so on.
        STEP_G(a, b, c, d, x1, 5, 0xf61e2562);
        STEP_G(d, a, b, c, x6, 9, 0xc040b340);
        STEP_G(c, d, a, b, x11, 14, 0x265e5a51);
        STEP_G(b, c, d, a, x0, 20, 0xe9b6c7aa);
        STEP_G(a, b, c, d, x5, 5, 0xd62f105d);
        STEP_G(d, a, b, c, x10, 9, 0x02441453);
        STEP_G(c, d, a, b, x15, 14, 0xd8a1e681);
        STEP_G(b, c, d, a, x4, 20, 0xe7d3fbc8);
        STEP_G(a, b, c, d, x9, 5, 0x21e1cde6);
        STEP_G(d, a, b, c, x14, 9, 0xc33707d6);
        STEP_G(c, d, a, b, x3, 14, 0xf4d50d87);
        STEP_G(b, c, d, a, x8, 20, 0x455a14ed);
        STEP_G(a, b, c, d, x13, 5, 0xa9e3e905);
        STEP_G(d, a, b, c, x2, 9, 0xfcefa3f8);
        STEP_G(c, d, a, b, x7, 14, 0x676f02d9);
        STEP_G(b, c, d, a, x12, 20, 0x8d2a4c8a);

        // Here step i takes word (3i + 5) mod 16: 5, 8, 11, 14, 1 and so on.
        STEP_H(a, b, c, d, x5, 4, 0xfffa3942);
        STEP_H(d, a, b, c, x8, 11, 0x8771f681);
        STEP_H(c, d, a, b, x11, 16, 0x6d9d6122);
        STEP_H(b, c, d, a, x14, 23, 0xfde5380c);
        STEP_H(a, b, c, d, x1, 4, 0xa4beea44);
        STEP_H(d, a, b, c, x4, 11, 0x4bdecfa9);
        STEP_H(c, d, a, b, x7, 16, 0xf6bb4b60);
        STEP_H(b, c, d, a, x10, 23, 0xbebfbc70);
        STEP_H(a, b, c, d, x13, 4, 0x289b7ec6);
        STEP_H(d, a, b, c, x0, 11, 0xeaa127fa);
        STEP_H(c, d, a, b, x3, 16, 0xd4ef3085);
        STEP_H(b, c, d, a, x6, 23, 0x04881d05);
        STEP_H(a, b, c, d, x9, 4, 0xd9d4d039);
        STEP_H(d, a, b, c, x12, 11, 0xe6db99e5);
        STEP_H(c, d, a, b, x15, 16, 0x1fa27cf8);
        STEP_H(b, c, d, a, x2, 23, 0xc4ac5665);

        // Here step i takes word 7i mod 16: 0, 7, 14, 5 and so on.
        STEP_I(a, b, c, d, x0, 6, 0xf4292244);
        STEP_I(d, a, b, c, x7, 10, 0x432aff97);
        STEP_I(c, d, a, b, x14, 15, 0xab9423a7);
        STEP_I(b, c, d, a, x5, 21, 0xfc93a039);
        STEP_I(a, b, c, d, x12, 6, 0x655b59c3);
        STEP_I(d, a, b, c, x3, 10, 0x8f0ccc92);
        STEP_I(c, d, a, b, x10, 15, 0xffeff47d);
        STEP_I(b, c, d, a, x1, 21, 0x85845dd1);
        STEP_I(a, b, c, d, x8, 6, 0x6fa87e4f);
        STEP_I(d, a, b, c, x15, 10, 0xfe2ce6e0);
        STEP_I(c, d, a, b, x6, 15, 0xa3014314);
        STEP_I(b, c, d, a, x13, 21, 0x4e0811a1);
        STEP_I(a, b, c, d, x4, 6, 0xf7537e82);
        STEP_I(d, a, b, c, x11, 10, 0xbd3af235);
        STEP_I(c, d, a, b, x2, 15, 0x2ad7d2bb);
        STEP_I(b, c, d, a, x9, 21, 0xeb86d391);

        // The sums, taken modulo 2^32, are the starting state of the next block, so the caller's
        // array is written only once, after the last block.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    abcd[0] = a;
    abcd[1] = b;
    abcd[2] = c;
    abcd[3] = d;
}

#undef STEP_F
#undef STEP_G
#undef STEP_H
#undef STEP_I

// Writes 33 bytes to out, the terminating zero included. The high half of each byte comes first,
// so 0x1f becomes "1f".
void to_hex(const unsigned char digest[16], char* out) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[32] = 0;
}

}  // namespace

// Must run before the first md5_append. The buffer needs no clearing, because a count of 0 means
// that none of its bytes are in use.
void md5_init(md5_state_t* state) {
    state->count = 0;
    state->abcd[0] = 0x67452301;
    state->abcd[1] = 0xefcdab89;
    state->abcd[2] = 0x98badcfe;
    state->abcd[3] = 0x10325476;
}

// The count is in bits, and the number of bytes waiting in buf is derived from it rather than
// stored. With 70 bytes hashed so far, count is 560 and used is 6. Appending 100 more fills the 58
// free bytes, runs one block and leaves 42 in buf, matching 170 mod 64.
void md5_append(md5_state_t* state, const unsigned char* data, size_t len) {
    if (!len) return;
    size_t used = static_cast<size_t>((state->count >> 3) & 63);
    state->count += static_cast<uint64_t>(len) << 3;

    if (used) {
        size_t room = 64 - used;
        // When len equals room the block is complete and is processed at once, so buf never holds
        // a full block between calls.
        if (len < room) {
            memcpy(state->buf + used, data, len);
            return;
        }
        memcpy(state->buf + used, data, room);
        md5_blocks(state->abcd, state->buf, 1);
        data += room;
        len -= room;
    }
    size_t whole = len / 64;
    if (whole) {
        md5_blocks(state->abcd, data, whole);
        data += whole * 64;
        len -= whole * 64;
    }
    // Any earlier partial block has been processed by now, so the rest, under 64 bytes, starts at
    // the front of buf.
    if (len) memcpy(state->buf, data, len);
}

void md5_finish(md5_state_t* state, unsigned char digest[16]) {
    // The length must be saved before padding, because md5_append adds the padding to the count
    // too.
    const uint64_t bits = state->count;
    size_t used = static_cast<size_t>((bits >> 3) & 63);
    // A 1 bit, zeros up to 56 bytes mod 64, then the length in bits.
    unsigned char pad[72];
    // With 3 bytes waiting, npad is 53 and the 8 length bytes end the block at 64. With 56
    // waiting, the length no longer fits, so npad is 64 and the message ends at 128; that is the
    // largest case and fills pad's 72 bytes exactly.
    size_t npad = (used < 56 ? 56 : 120) - used;
    memset(pad, 0, npad);
    pad[0] = 0x80;
    // The length goes low byte first: a 3-byte message has 24 bits, so the first of these bytes is
    // 0x18.
    for (int i = 0; i < 8; i++) pad[npad + i] = static_cast<unsigned char>(bits >> (8 * i));
    md5_append(state, pad, npad + 8);
    // The state now includes the padding, so it needs md5_init before it can hash another message.
    for (int i = 0; i < 4; i++) store_le32(digest + 4 * i, state->abcd[i]);
}

// out must hold 33 bytes. A len of zero or less gives the digest of an empty message, and data is
// then not read.
int md5_block(const unsigned char* data, int len, char* out) {
    md5_state_t state;
    unsigned char digest[16];
    md5_init(&state);
    if (len > 0) md5_append(&state, data, static_cast<size_t>(len));
    md5_finish(&state, digest);
    to_hex(digest, out);
    return 0;
}

std::string md5_string(const unsigned char* data, int len) {
    char out[33];
    md5_block(data, len, out);
    return out;
}

// Takes the length from size(), so zero bytes inside the string are hashed too.
std::string md5_string(const std::string& s) {
    return md5_string(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

// out needs 33 bytes and is written only on success. With is_gzip the digest covers the still
// compressed bytes after the first 10, yet nbytes counts those 10 as well, so a 100-byte file
// reports 100 with 90 hashed.
int md5_file(const char* path, char* out, double& nbytes, bool is_gzip) {
    nbytes = 0;
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "md5_file: can't open %s\n", path);
        perror("md5_file");
        return ERR_FOPEN;
    }
    unsigned char buf[4096];
    if (is_gzip) {
        // The header carries a time stamp and is not part of the data.
        size_t n = fread(buf, 1, 10, f);
        if (n < 10 || buf[0] != 31 || buf[1] != 139 || buf[2] != 8) {
            fclose(f);
            return ERR_BAD_FORMAT;
        }
        nbytes += 10;
    }
    md5_state_t state;
    md5_init(&state);
    for (;;) {
        size_t n = fread(buf, 1, sizeof buf, f);
        if (!n) break;
        md5_append(&state, buf, n);
        nbytes += static_cast<double>(n);
    }
    unsigned char digest[16];
    md5_finish(&state, digest);
    to_hex(digest, out);
    fclose(f);
    return 0;
}

// out needs 33 bytes and receives 32 hex digits; on failure it is left untouched.
int make_random_string(char* out) {
    FILE* f = fopen("/dev/random", "rb");
    if (!f) return -1;
    unsigned char buf[32];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    // A short read counts as failure, so the string is always made from the full 32 bytes.
    if (n < sizeof buf) return -1;
    md5_block(buf, sizeof buf, out);
    return 0;
}
