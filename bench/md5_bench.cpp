// MD5 over a 64 MB buffer: the library's own digest against OpenSSL's.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "md5.h"

namespace {

// Times two MD5 implementations on one shared pseudo-random buffer, which buffer() builds on first
// use and keeps. main first compares the two digests and aborts on a mismatch; that check also
// fills the buffer, so the cost of generating it stays out of the measurements.
const size_t kSize = 64u << 20;

const std::vector<unsigned char>& buffer() {
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(kSize);
        unsigned x = 12345;
        for (auto& b : v) {
            // Unsigned arithmetic wraps by definition, so the fixed seed gives the same bytes on
            // every run. The byte is taken from bits 16 to 23 because the lowest bits of such a
            // generator repeat after short periods.
            x = x * 1103515245u + 12345u;
            b = static_cast<unsigned char>(x >> 16);
        }
        return v;
    }();
    return data;
}

void BM_Md5_Library(benchmark::State& state) {
    const auto& data = buffer();
    char out[33];
    for (auto _ : state) {
        md5_block(data.data(), static_cast<int>(data.size()), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Md5_OpenSSL(benchmark::State& state) {
    const auto& data = buffer();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len;
    for (auto _ : state) {
        if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr)) abort();
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Both must agree, or the comparison means nothing.
void check_same_digest() {
    const auto& data = buffer();
    char ours[33];
    md5_block(data.data(), static_cast<int>(data.size()), ours);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    char theirs[33];
    // Each step writes two digits and a terminator that the next step overwrites; the last, at
    // offset 30, ends exactly at the array's 33rd byte.
    for (unsigned i = 0; i < 16; i++) snprintf(theirs + 2 * i, 3, "%02x", digest[i]);
    if (std::string(ours) != theirs) {
        fprintf(stderr, "digests differ: %s vs %s\n", ours, theirs);
        abort();
    }
}

BENCHMARK(BM_Md5_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5_OpenSSL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    check_same_digest();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
