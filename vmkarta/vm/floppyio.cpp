/*
 * Passes text between two sides through fixed places in one file. The constructor opens the file
 * and mirrors the offsets, so that one side's output is the other's input. send writes its text
 * and then sets its flag to 1; receive reads that text and then sets the flag to 0; with
 * F_SYNCWAIT both poll a flag through waitForSync. Failures go through setError, and the code it
 * leaves makes ready() false, so later calls are refused until clear().
 */
#include "vm/floppyio.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "clock.h"
#include "str_util.h"

namespace FloppyIONS {

// Image layout: two data areas, then the host-to-guest and the
// guest-to-host flag bytes.
static const int IMAGE_SIZE = 0x7000;
// The areas are bytes 0 to 14334 and 14335 to 28669 and the flags bytes 28670 and 28671, which
// fills IMAGE_SIZE exactly. Both sides must use the same numbers.
static const int AREA_SIZE = 14335;
static const int HOST_AREA = 0;
static const int GUEST_AREA = AREA_SIZE;
static const int HOST_FLAG = 2 * AREA_SIZE;
static const int GUEST_FLAG = 2 * AREA_SIZE + 1;

static const char* MSG_SEND_FAILED = "I/O Stream reported no-good state while sending!";
static const char* MSG_SYNC_FAILED = "I/O Stream reported no-good state while waiting for sync!";
static const char* MSG_RECEIVE_FAILED = "I/O Stream reported no-good state while receiving!";
static const char* MSG_TIMEOUT = "Timed-out while waiting for sync!";
static const char* MSG_CREATE_FAILED = "Error while creating floppy I/O file!";
static const char* MSG_NOCREATE_FAILED =
    "Error while creating floppy I/O file, because it wasn't found even though F_NOCREATE was specified!";
static const char* MSG_NOT_READY = "Stream is not ready!";

FloppyIOException lastException;

static long whole_seconds_now() { return static_cast<long>(std::floor(kovra_clock().now())); }

FloppyIOException::FloppyIOException() : code(0) {}

FloppyIOException::FloppyIOException(int c, const std::string& m) : code(c), message(m) {}

const char* FloppyIOException::what() const noexcept {
    text = message + ". Error code = " + std::to_string(code);
    return text.c_str();
}

FloppyIO::FloppyIO(const char* filename, int flags)
    : inputOffset(0), inputSize(0), outputOffset(0), outputSize(0), inputSyncOffset(0),
      outputSyncOffset(0), synchronous(false), syncTimeout(0), errorCode(0), throwErrors(false),
      imageSize(0) {
    throwErrors = (flags & F_THROW) != 0;
    // Held by a smart pointer so that it is freed also when the constructor
    // throws, and no destructor runs.
    stream.reset(new std::fstream());
    // Unbuffered, so that every read of a flag byte sees the file as the
    // peer left it and every write reaches the file at once.
    stream->rdbuf()->pubsetbuf(nullptr, 0);
    if (throwErrors) stream->exceptions(std::ios_base::failbit | std::ios_base::badbit);

    const std::ios_base::openmode rw = std::ios_base::in | std::ios_base::out | std::ios_base::binary;
    bool reset_image = (flags & F_NORESET) == 0;
    if (!(flags & F_NOCREATE)) {
        if (!open_image(filename, rw | std::ios_base::trunc)) {
            setError(-3, MSG_CREATE_FAILED);
            return;
        }
    } else if (!open_image(filename, rw)) {
        // Opening for input and output without trunc fails on a missing file; with trunc the file
        // is created, so F_NOCREATE can still end with a new image.
        if (!open_image(filename, rw | std::ios_base::trunc)) {
            setError(-3, MSG_NOCREATE_FAILED);
            return;
        }
        reset_image = true;  // a new image is always zeroed
    }

    imageSize = IMAGE_SIZE;
    inputSize = AREA_SIZE;
    outputSize = AREA_SIZE;
    if (flags & F_GUEST) {
        inputOffset = HOST_AREA;
        outputOffset = GUEST_AREA;
        inputSyncOffset = HOST_FLAG;
        outputSyncOffset = GUEST_FLAG;
    } else {
        inputOffset = GUEST_AREA;
        outputOffset = HOST_AREA;
        inputSyncOffset = GUEST_FLAG;
        outputSyncOffset = HOST_FLAG;
    }
    synchronous = (flags & F_SYNCWAIT) != 0;
    syncTimeout = 5;
    if (reset_image) reset();
}

FloppyIO::~FloppyIO() {
    // No exception may leave the destructor, whatever state the stream is in.
    stream->exceptions(std::ios_base::goodbit);
    stream->close();
}

bool FloppyIO::open_image(const char* filename, std::ios_base::openmode mode) {
    // With F_THROW the stream throws its own failure; the channel reports
    // every error as its own code instead.
    try {
        stream->clear();
        stream->open(filename, mode);
    } catch (const std::ios_base::failure&) {
    }
    return !stream->fail() && !stream->bad();
}

// Clears both areas and both flags, so messages waiting in either direction are lost.
void FloppyIO::reset() {
    std::vector<char> zeros(IMAGE_SIZE, 0);
    try {
        stream->seekp(0);
        stream->write(zeros.data(), IMAGE_SIZE);
        stream->flush();
    } catch (const std::ios_base::failure&) {
        // The stream keeps its failed state, so ready() is false from now on.
    }
}

bool FloppyIO::ready() { return errorCode == 0 && stream->good(); }

void FloppyIO::clear() {
    errorCode = 0;
    errorText.clear();
    try {
        stream->clear();
    } catch (const std::ios_base::failure&) {
    }
}

int FloppyIO::setError(int code, const std::string& message) {
    errorCode = code;
    if (errorText.empty()) {
        errorText = message;
    } else {
        // The newest message stands outside: a send after a timeout gives "Stream is not ready!
        // (Timed-out while waiting for sync!)". The exception carries the newest message alone.
        errorText = message + " (" + errorText + ")";
    }
    if (!throwErrors) return code;
    lastException.code = code;
    lastException.message = message;
    throw FloppyIOException(lastException);
}

int FloppyIO::send(const std::string& text) {
    if (!ready()) return setError(-4, MSG_NOT_READY);

    std::vector<char> buffer(outputSize, 0);
    // One byte is kept back so that a zero always ends the text: 20000 bytes are cut to 14334. The
    // whole area is written, so no rest of a longer earlier message remains.
    int bytes = static_cast<int>(std::min<size_t>(text.size(), outputSize - 1));
    std::copy(text.data(), text.data() + bytes, buffer.begin());

    try {
        stream->seekp(outputOffset);
        if (!stream->good()) return setError(-1, MSG_SEND_FAILED);
        stream->write(buffer.data(), outputSize);
        stream->seekp(outputSyncOffset);
        // The flag goes last, since a peer that saw 1 before the text was written could read a
        // half-written message.
        stream->put(1);
        stream->flush();
    } catch (const std::ios_base::failure&) {
    }
    // A caught stream exception leaves the error bits set, so this one check serves with and
    // without F_THROW.
    if (!stream->good()) return setError(-1, MSG_SEND_FAILED);

    if (synchronous) {
        // The peer's receive sets the flag back to 0. After a timeout the text and the raised flag
        // stay in the image.
        int retval = waitForSync(outputSyncOffset, 0, syncTimeout);
        if (retval < 0) return retval;
    }
    return bytes;
}

int FloppyIO::receive(std::string* text) {
    if (!ready()) return setError(-4, MSG_NOT_READY);
    if (synchronous) {
        int retval = waitForSync(inputSyncOffset, 1, syncTimeout);
        if (retval < 0) return retval;
    }
    if (!stream->good()) return setError(-1, MSG_RECEIVE_FAILED);

    std::vector<char> buffer(inputSize, 0);
    try {
        stream->seekg(inputOffset);
        stream->read(buffer.data(), inputSize);
        // A file stream needs a seek between reading and writing. The text itself is not erased,
        // only its flag.
        stream->seekp(inputSyncOffset);
        stream->put(0);
        stream->flush();
    } catch (const std::ios_base::failure&) {
    }
    // A short image or a failed flag write: the message was not taken.
    if (!stream->good()) return setError(-1, MSG_RECEIVE_FAILED);

    size_t length = std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin();
    if (text) text->assign(buffer.data(), length);
    return static_cast<int>(length);
}

std::string FloppyIO::receive() {
    std::string text;
    // An empty result can also be an empty message; errorCode tells them apart. With F_THROW the
    // exception passes through.
    if (receive(&text) < 0) text.clear();
    return text;
}

int FloppyIO::waitForSync(int offset, char value, int timeout) {
    // Whole seconds make the limit coarse: a 5 second wait begun at 10.9 has deadline 15 and gives
    // up once the clock reads 16, after about 5.1 seconds; one begun at 10.0 takes about 6.
    long deadline = whole_seconds_now() + timeout;
    for (;;) {
        if (timeout != 0 && whole_seconds_now() > deadline) return setError(-2, MSG_TIMEOUT);
        if (!stream->good()) return setError(-1, MSG_SYNC_FAILED);
        char byte = 0;
        try {
            // get moves the read position on, so each round must seek back to the flag.
            stream->seekg(offset);
            stream->get(byte);
        } catch (const std::ios_base::failure&) {
            return setError(-1, MSG_SYNC_FAILED);
        }
        if (stream->good() && byte == value) return 0;
        kovra_clock().sleep(0.25);
    }
}

}  // namespace FloppyIONS
