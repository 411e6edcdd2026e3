// A floppy-disk image used as a two-way mailbox between host and guest: each
// side writes its text into its own half of the image and raises its own flag
// byte; the peer reads the text and clears the flag.
#ifndef VMKARTA_VM_FLOPPYIO_H
#define VMKARTA_VM_FLOPPYIO_H

#include <exception>
#include <fstream>
#include <memory>
#include <string>

namespace FloppyIONS {

// Construction flags, combined by or.
enum {
    F_NORESET = 1,    // do not zero the image after opening it
    F_NOCREATE = 2,   // open an existing image without truncating it
    F_SYNCWAIT = 4,   // send waits for the peer to take the message, receive for one to come
    F_THROW = 8,      // errors are thrown as FloppyIOException instead of returned
    F_GUEST = 16      // guest side of the layout
};

// An error of the channel, thrown only by objects created with F_THROW.
class FloppyIOException : public std::exception {
public:
    int code;             // the channel's error code (negative), 0 by default
    std::string message;  // the newest error message, empty by default

    // Code 0, empty message.
    FloppyIOException();
    // The given code and message.
    FloppyIOException(int code, const std::string& message);
    // The message, ". Error code = " and the code; valid while the object lives.
    const char* what() const noexcept override;

private:
    mutable std::string text;  // what() builds it afresh on each call
};

// The process-wide exception that setError fills before throwing a copy.
extern FloppyIOException lastException;

class FloppyIO {
public:
    int inputOffset;       // start of the area this side reads
    int inputSize;         // 14335
    int outputOffset;      // start of the area this side writes
    int outputSize;        // 14335
    int inputSyncOffset;   // position of the flag this side watches
    int outputSyncOffset;  // position of the flag this side raises
    bool synchronous;      // send and receive wait for the peer
    int syncTimeout;       // seconds a wait may take; 0 waits without limit
    int errorCode;         // 0, or the code of the last error
    std::string errorText; // the error messages so far, newest first
    bool throwErrors;      // errors are thrown instead of returned
    std::unique_ptr<std::fstream> stream;  // the image file, owned
    int imageSize;         // 28672

    // Opens or creates the image `filename` according to `flags` (F_*);
    // failures are recorded (or thrown) through setError.
    FloppyIO(const char* filename, int flags = 0);
    // Closes and deletes the stream.
    virtual ~FloppyIO();
    FloppyIO(const FloppyIO&) = delete;
    FloppyIO& operator=(const FloppyIO&) = delete;

    // Stores the first 14334 bytes of `text` in this side's output area and
    // raises the output flag; the number of bytes stored, or a negative code.
    int send(const std::string& text);
    // Takes the text of this side's input area into *text (when not null) and
    // clears the input flag; the text's length, or a negative code.
    int receive(std::string* text);
    // As receive(&text), returning the text (empty after an error).
    std::string receive();
    // Waits until the image byte at `offset` equals `value`, giving up after
    // `timeout` seconds (0: never) on kovra_clock(); 0, -1 or -2.
    int waitForSync(int offset, char value, int timeout);
    // Writes 28672 zero bytes from the start of the image.
    void reset();
    // No error is pending and the stream is in the good state.
    bool ready();
    // Forgets the errors and clears the stream's error state.
    void clear();
    // Records an error (chained onto earlier ones in errorText); returns
    // `code`, or throws it as FloppyIOException with F_THROW.
    int setError(int code, const std::string& message);

private:
    // Opens the image with `mode`; false when the stream reports a failure.
    bool open_image(const char* filename, std::ios_base::openmode mode);
};

}  // namespace FloppyIONS

#endif
