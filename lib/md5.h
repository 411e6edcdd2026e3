// MD5 digests (RFC 1321) of memory blocks, strings and files, written as 32
// lower-case hexadecimal digits; and random hexadecimal strings made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A running digest: the message length so far, the chaining words and the
// bytes of an incomplete 64-byte block.
struct md5_state_t {
    uint64_t count;          // bits appended so far
    uint32_t abcd[4];        // chaining words
    unsigned char buf[64];   // pending bytes of the current block
};

// Starts a new digest.
void md5_init(md5_state_t* state);
// Adds len bytes of data to the digest.
void md5_append(md5_state_t* state, const unsigned char* data, size_t len);
// Pads, finishes and writes the 16 digest bytes; the state is then spent.
void md5_finish(md5_state_t* state, unsigned char digest[16]);

// Digest of len bytes as 32 hex digits and a NUL in out (33 bytes); always 0.
int md5_block(const unsigned char* data, int len, char* out);
// Digest of len bytes as a 32-digit hex string.
std::string md5_string(const unsigned char* data, int len);
// Digest of the string's bytes as a 32-digit hex string.
std::string md5_string(const std::string& s);
// Digest of a file (of a gzip file's data after its 10-byte header when
// is_gzip) into out (33 bytes), its size read in nbytes; 0, -108 or -126.
int md5_file(const char* path, char* out, double& nbytes, bool is_gzip = false);
// 32 random hex digits from /dev/random into out (33 bytes); 0 or -1.
int make_random_string(char* out);
