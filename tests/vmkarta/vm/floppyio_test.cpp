/*
 * Exercises a two-way mailbox kept in one image file: a host object and a guest object open the
 * same path, each writes into its own area and raises its own flag, and the reader lowers that
 * flag. The tests check raw image bytes as well as returned text. A fake clock is installed before
 * each test, so waits take no real time and a callback run inside a wait can act as the other
 * side. A guest that joins a running exchange opens with flags that keep the image, or it would
 * wipe the host's message.
 */
#include "fake_clock.h"
#include "vm/floppyio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "scratch_dir.h"

using namespace FloppyIONS;

namespace {

// The layout adds up as 14335 bytes from host to guest at offset 0, 14335 bytes from guest to host
// at 14335, then the two flag bytes at 28670 and 28671: 2 * 14335 + 2 = 28672.
const size_t IMAGE = 28672;
const size_t GUEST_AREA = 14335;
const size_t HOST_FLAG = 28670;
const size_t GUEST_FLAG = 28671;

// A clock that only the waits advance; on_sleep plays the peer.
struct FakeClock {
    static double now;
    static int sleeps;
    static std::function<void(int)> on_sleep;
};
double FakeClock::now = 0;
int FakeClock::sleeps = 0;
std::function<void(int)> FakeClock::on_sleep;

double fake_now() { return FakeClock::now; }
// The time and the count move before the callback runs, so on_sleep receives 1 for the first wait,
// and whatever it does is visible when the waiting code checks again.
void fake_sleep(double seconds) {
    FakeClock::now += seconds;
    FakeClock::sleeps++;
    if (FakeClock::on_sleep) FakeClock::on_sleep(FakeClock::sleeps);
}

// A file that cannot be opened gives an empty vector, so callers that index the result rely on the
// image existing.
std::vector<unsigned char> read_image(const std::string& path) {
    std::vector<unsigned char> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back(static_cast<unsigned char>(c));
    fclose(f);
    return out;
}

class Floppy : public testing::Test {
protected:
    SCRATCH_DIR scratch{"floppyio"};
    std::string image;
    FUNCTION_CLOCK clock{fake_now, fake_sleep};
    KOVRA_CLOCK* saved = nullptr;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        image = scratch.path("floppy.img");
        FakeClock::now = 1000;
        FakeClock::sleeps = 0;
        FakeClock::on_sleep = nullptr;
        // The previous clock is kept so that TearDown can put it back before this fixture's own
        // clock object is destroyed.
        saved = set_kovra_clock(&clock);
    }
    void TearDown() override {
        set_kovra_clock(saved);
        // The callbacks capture a test's local variables by reference, so one must not outlive its
        // test.
        FakeClock::on_sleep = nullptr;
    }
};

TEST_F(Floppy, FreshImageIsZeroedAndLaidOutBySide) {
    FloppyIO host(image.c_str(), 0);
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.imageSize, 28672);
    EXPECT_EQ(host.inputSize, 14335);
    EXPECT_EQ(host.outputSize, 14335);
    EXPECT_EQ(host.outputOffset, 0);
    EXPECT_EQ(host.inputOffset, 14335);
    EXPECT_EQ(host.outputSyncOffset, 28670);
    EXPECT_EQ(host.inputSyncOffset, 28671);
    EXPECT_FALSE(host.synchronous);
    EXPECT_EQ(host.syncTimeout, 5);
    EXPECT_EQ(read_image(image), std::vector<unsigned char>(IMAGE, 0));

    // F_GUEST swaps the two sides: the guest's output offsets equal the host's input offsets and
    // the other way round.
    FloppyIO guest(image.c_str(), F_GUEST | F_NOCREATE | F_NORESET | F_SYNCWAIT);
    EXPECT_EQ(guest.outputOffset, 14335);
    EXPECT_EQ(guest.inputOffset, 0);
    EXPECT_EQ(guest.outputSyncOffset, 28671);
    EXPECT_EQ(guest.inputSyncOffset, 28670);
    EXPECT_TRUE(guest.synchronous);
}

struct SendCase {
    const char* name;
    int flags;
    size_t length;     // text of this many bytes, 'a' + i % 26
    int result;        // bytes stored
    size_t area;       // where the text must land
    size_t flag;       // which flag must be raised
};

class FloppySend : public Floppy, public testing::WithParamInterface<SendCase> {};

// The whole image is compared, so a stray write outside the area or to the other side's flag fails
// too. With "guest_cut_at_14334", 14335 bytes are offered and 14334 stored, at 14335 to 28668;
// byte 28669 stays zero and byte 28671 becomes 1.
TEST_P(FloppySend, WritesAreaAndFlagByteByByte) {
    const SendCase& c = GetParam();
    std::string text;
    for (size_t i = 0; i < c.length; i++) text += static_cast<char>('a' + i % 26);
    FloppyIO side(image.c_str(), c.flags);
    EXPECT_EQ(side.send(text), c.result);

    std::vector<unsigned char> expected(IMAGE, 0);
    for (int i = 0; i < c.result; i++) expected[c.area + i] = static_cast<unsigned char>(text[i]);
    expected[c.flag] = 1;
    std::vector<unsigned char> got = read_image(image);
    ASSERT_EQ(got.size(), IMAGE);
    for (size_t i = 0; i < IMAGE; i++) {
        // Stops at the first wrong byte, since one shifted text would otherwise report thousands
        // of failures.
        ASSERT_EQ(got[i], expected[i]) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloppySend,
    testing::Values(SendCase{"host_abc", 0, 3, 3, 0, HOST_FLAG},
                    SendCase{"host_empty", 0, 0, 0, 0, HOST_FLAG},
                    SendCase{"host_fills_area", 0, 14334, 14334, 0, HOST_FLAG},
                    SendCase{"host_cut_at_14334", 0, 20000, 14334, 0, HOST_FLAG},
                    SendCase{"guest_abc", F_GUEST, 3, 3, GUEST_AREA, GUEST_FLAG},
                    SendCase{"guest_cut_at_14334", F_GUEST, 14335, 14334, GUEST_AREA, GUEST_FLAG}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

TEST_F(Floppy, HostAndGuestExchangeThroughOneImage) {
    FloppyIO host(image.c_str(), 0);
    FloppyIO guest(image.c_str(), F_GUEST | F_NOCREATE | F_NORESET);
    ASSERT_TRUE(guest.ready());

    EXPECT_EQ(host.send("abc"), 3);
    std::string got;
    EXPECT_EQ(guest.receive(&got), 3);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(read_image(image)[HOST_FLAG], 0);

    EXPECT_EQ(guest.send("answer"), 6);
    EXPECT_EQ(read_image(image)[GUEST_FLAG], 1);
    EXPECT_EQ(host.receive(), "answer");
    EXPECT_EQ(read_image(image)[GUEST_FLAG], 0);

    // A newer message overwrites the area, also its longer predecessor's tail.
    host.send("longer text");
    host.send("new");
    EXPECT_EQ(guest.receive(), "new");

    // Without waiting, receive takes whatever the area holds.
    FloppyIO fresh(image.c_str(), 0);
    // Opening with flags 0 wiped the image, so zero bytes arrive, and the "abc" still held in got
    // is replaced.
    EXPECT_EQ(fresh.receive(&got), 0);
    EXPECT_EQ(got, "");
}

TEST_F(Floppy, LongTextArrivesCut) {
    FloppyIO host(image.c_str(), 0);
    FloppyIO guest(image.c_str(), F_GUEST | F_NOCREATE | F_NORESET);
    host.send(std::string(20000, 'x'));
    EXPECT_EQ(guest.receive(), std::string(14334, 'x'));
}

TEST_F(Floppy, SynchronousSendWaitsForThePeer) {
    FloppyIO host(image.c_str(), F_SYNCWAIT);
    FloppyIO guest(image.c_str(), F_GUEST | F_NOCREATE | F_NORESET);
    std::string taken;
    // The guest reads during the third wait, which lowers the host's flag and lets send return.
    // This guest does not use F_SYNCWAIT, so its receive cannot start a nested wait inside the
    // callback.
    FakeClock::on_sleep = [&](int n) {
        if (n == 3) guest.receive(&taken);
    };
    EXPECT_EQ(host.send("ctx"), 3);
    EXPECT_EQ(taken, "ctx");
    EXPECT_EQ(FakeClock::sleeps, 3);
}

TEST_F(Floppy, SynchronousReceiveWaitsForAMessage) {
    FloppyIO host(image.c_str(), 0);
    FloppyIO guest(image.c_str(), F_GUEST | F_NOCREATE | F_NORESET | F_SYNCWAIT);
    // Must be set before receive, since the default limit of 5 would end the wait long before the
    // 400th sleep.
    guest.syncTimeout = 0;  // no limit: the message comes after 100 s
    FakeClock::on_sleep = [&](int n) {
        if (n == 400) host.send("late");
    };
    EXPECT_EQ(guest.receive(), "late");
    EXPECT_EQ(FakeClock::sleeps, 400);
    EXPECT_EQ(read_image(image)[HOST_FLAG], 0);
}

TEST_F(Floppy, TimeoutThenEveryCallFailsUntilClear) {
    FloppyIO host(image.c_str(), F_SYNCWAIT);
    EXPECT_EQ(host.send("abc"), -2);
    // Nobody reads, so the flag stays up. The range of 5 to 6 leaves room for the last wait to
    // overshoot the limit by part of a step.
    EXPECT_GE(FakeClock::now - 1000, 5);
    EXPECT_LE(FakeClock::now - 1000, 6);
    EXPECT_EQ(host.errorCode, -2);
    EXPECT_EQ(host.errorText, "Timed-out while waiting for sync!");
    EXPECT_FALSE(host.ready());

    EXPECT_EQ(host.send("abc"), -4);
    EXPECT_EQ(host.errorText, "Stream is not ready! (Timed-out while waiting for sync!)");
    // A call refused with -4 leaves the caller's string alone, and each refusal wraps the previous
    // error text once more.
    std::string got = "untouched";
    EXPECT_EQ(host.receive(&got), -4);
    EXPECT_EQ(got, "untouched");
    EXPECT_EQ(host.errorText,
              "Stream is not ready! (Stream is not ready! (Timed-out while waiting for sync!))");

    host.clear();
    EXPECT_TRUE(host.ready());
    EXPECT_EQ(host.errorText, "");
    // Waiting is switched off because there is still no reader, and a synchronous send would time
    // out again.
    host.synchronous = false;
    EXPECT_EQ(host.send("abc"), 3);
}

struct OpenCase {
    const char* name;
    const char* relpath;  // below the test directory
    int flags;
    const char* error;
};

class FloppyOpen : public Floppy, public testing::WithParamInterface<OpenCase> {};

TEST_P(FloppyOpen, FailureIsReportedOrThrown) {
    const OpenCase& c = GetParam();
    // relpath brings its own leading slash, as it is appended directly to the directory.
    std::string path = scratch.dir() + c.relpath;
    {
        // The same open is tried twice. Without F_THROW the object exists, holds -3 and answers
        // later calls with -4. With F_THROW the constructor throws, so no object is left to ask,
        // and the error is read from the exception and from lastException.
        FloppyIO f(path.c_str(), c.flags);
        EXPECT_FALSE(f.ready());
        EXPECT_EQ(f.errorCode, -3);
        EXPECT_EQ(f.errorText, c.error);
        EXPECT_EQ(f.send("x"), -4);
    }
    try {
        FloppyIO f(path.c_str(), c.flags | F_THROW);
        ADD_FAILURE() << "no exception";
    } catch (const FloppyIOException& e) {
        EXPECT_EQ(e.code, -3);
        EXPECT_EQ(e.message, c.error);
        EXPECT_EQ(std::string(e.what()), std::string(c.error) + ". Error code = -3");
        EXPECT_EQ(lastException.code, -3);
        EXPECT_EQ(lastException.message, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloppyOpen,
    testing::Values(OpenCase{"no_directory", "/missing/floppy.img", 0, "Error while creating floppy I/O file!"},
                    OpenCase{"nocreate_no_directory", "/missing/floppy.img", F_NOCREATE,
                             "Error while creating floppy I/O file, because it wasn't found even "
                             "though F_NOCREATE was specified!"},
                    OpenCase{"path_is_directory", "", 0, "Error while creating floppy I/O file!"}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(Floppy, ThrowFlagTurnsOperationErrorsIntoExceptions) {
    FloppyIO host(image.c_str(), F_SYNCWAIT | F_THROW);
    try {
        host.send("abc");
        ADD_FAILURE() << "no exception";
    } catch (const FloppyIOException& e) {
        EXPECT_STREQ(e.what(), "Timed-out while waiting for sync!. Error code = -2");
    }
    // The first exception leaves the object in its failed state, so this second call is refused at
    // once instead of waiting.
    try {
        host.receive();
        ADD_FAILURE() << "no exception";
    } catch (const FloppyIOException& e) {
        // The exception carries the newest message only, the object the chain.
        EXPECT_EQ(e.message, "Stream is not ready!");
        EXPECT_EQ(host.errorText, "Stream is not ready! (Timed-out while waiting for sync!)");
    }
}

TEST_F(Floppy, NoCreateNoResetKeepsAnExistingImage) {
    {
        // The inner scope destroys the host first, so the message can reach the guest only through
        // the file.
        FloppyIO host(image.c_str(), 0);
        host.send("keep me");
    }
    FloppyIO guest(image.c_str(), F_GUEST | F_NOCREATE | F_NORESET);
    EXPECT_EQ(guest.receive(), "keep me");

    // A missing image is created and zeroed even with F_NORESET.
    std::string other = scratch.path("new.img");
    FloppyIO created(other.c_str(), F_NOCREATE | F_NORESET);
    EXPECT_TRUE(created.ready());
    EXPECT_EQ(read_image(other), std::vector<unsigned char>(IMAGE, 0));

    // F_NOCREATE alone still zeroes an existing image.
    FloppyIO zeroing(image.c_str(), F_NOCREATE);
    EXPECT_EQ(read_image(image), std::vector<unsigned char>(IMAGE, 0));
}

TEST_F(Floppy, ShortImageFailsReceiveWithoutCrashing) {
    FILE* f = fopen(image.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("tiny", f);
    fclose(f);
    // F_NORESET keeps the file at its 4 bytes, far short of the flag offsets at 28670 and 28671.
    // The error code is what tells this failure from an area without a message.
    FloppyIO host(image.c_str(), F_NOCREATE | F_NORESET);
    EXPECT_EQ(host.receive(), "");
    EXPECT_EQ(host.errorCode, -1);
    EXPECT_EQ(host.errorText, "I/O Stream reported no-good state while receiving!");
}

}  // namespace
