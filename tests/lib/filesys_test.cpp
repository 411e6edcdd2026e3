/*
 * Runs the file-system library against real files in a scratch directory, on Windows and on POSIX
 * systems, with time and randomness faked. The fixture installs its clock and random source before
 * each test and puts the former ones back afterwards, so retry loops finish at once and their
 * waits can be counted. A test's on_sleep hook can change the file system between two attempts,
 * standing in for another program that releases or creates a file. Because the fake time is static
 * and shared by the tests, SetUp resets it before each one.
 */
#include "fake_clock.h"
#include "filesys.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "error_numbers.h"
#include "scratch_dir.h"
#include "windows_text.h"

namespace {

// A clock whose sleep only advances it, so that five-second retries take no
// real time. on_sleep runs after each wait with the number of waits so far.
struct FakeTime {
    // In seconds. Only fake_sleep advances it during a test, so the difference of two readings is
    // exactly the time spent waiting.
    static double now;
    static int sleeps;
    static int random_value;
    // Several tests store lambdas here that refer to their own local variables, so a hook must be
    // replaced or cleared before those variables are used up; TearDown clears the last one.
    static std::function<void(int)> on_sleep;
};
double FakeTime::now = 0;
int FakeTime::sleeps = 0;
int FakeTime::random_value = 0;
std::function<void(int)> FakeTime::on_sleep;

double fake_now() { return FakeTime::now; }
// The count goes up before the hook runs, so the first wait is number 1. That lets the tests'
// tables use 0 for "never".
void fake_sleep(double seconds) {
    FakeTime::now += seconds;
    FakeTime::sleeps++;
    // Calling an empty std::function throws, hence the check.
    if (FakeTime::on_sleep) FakeTime::on_sleep(FakeTime::sleeps);
}
int fake_random() { return FakeTime::random_value; }

#ifdef _WIN32
// The POSIX calls that make the tests' files, done by Windows' own.
int mkdir(const char* path, int /*mode*/) {
    // CreateDirectoryW reports success as nonzero, which is turned into the 0 or -1 that callers
    // of mkdir expect.
    return CreateDirectoryW(utf8_to_wide(path).c_str(), nullptr) ? 0 : -1;
}
// Whether child processes would inherit the stream's handle.
bool inherited(FILE* f) {
    DWORD flags = 0;
    GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fileno(f))), &flags);
    return flags & HANDLE_FLAG_INHERIT;
}
#else
// Callback for nftw in TearDown. A nonzero return stops the walk, so the first entry that cannot
// be removed ends the cleanup of that tree.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}
#endif

// Reads in binary mode, so that line ends arrive as stored and a test can tell "\n" from "\r\n". A
// file that cannot be opened gives the marker "<missing>", which then shows up in the failed
// comparison.
std::string read_all(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// The ASSERT macros return from this helper only, not from the test that called it; the test is
// marked as failed but runs on. They also require the helper to return void.
void write_all(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    fclose(f);
}

#ifdef _WIN32
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code argument, a directory that cannot be opened gives an end iterator
    // instead of an exception, so the result is an empty list.
    for (auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(dir), ec)) {
        names.push_back(e.path().filename().u8string());
    }
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}
#else
mode_t mode_of(const std::string& path) {
    struct stat sb;
    // lstat looks at a link itself, not at its target. A missing entry gives 0, the same as an
    // entry with no mode bits set.
    if (lstat(path.c_str(), &sb)) return 0;
    // Drops the file type and keeps the permission, set-ID and sticky bits.
    return sb.st_mode & 07777;
}

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        // Only the two standard entries are left out; hidden files stay in the list, so leftovers
        // with a leading dot are noticed.
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory below `base`, or "" if none can be made; for a directory
// on another file system than the scratch directory's.
std::string make_temp_dir(const std::string& base) {
    std::string templ = base + "/filesys.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a
    // terminating zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}
#endif

class Filesys : public ::testing::Test {
protected:
    // Must stay ahead of dir, which is initialized from it: members are constructed in the order
    // of their declaration.
    SCRATCH_DIR scratch{"filesys"};
    const std::string dir = scratch.dir();
    std::vector<std::string> extra_dirs;  // a test's directories elsewhere, removed in TearDown
    FILESYS_SEAMS saved_seams;
    // The library holds a pointer to this member while a test runs, so TearDown has to put the old
    // clock back before the fixture is destroyed.
    FUNCTION_CLOCK clock{fake_now, fake_sleep};
    KOVRA_CLOCK* saved_clock = nullptr;
#ifdef _WIN32
    std::filesystem::path saved_cwd;
#else
    // An open descriptor of the starting directory, or -1 when there is none. TearDown returns
    // through it with fchdir and so needs no path.
    int saved_cwd = -1;
#endif

    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test works with an empty
        // directory name. TearDown still runs.
        ASSERT_FALSE(dir.empty());
        FakeTime::now = 1000;
        FakeTime::sleeps = 0;
        FakeTime::random_value = 2147483647 / 2;  // waits of 0.5 s or 1 s
        FakeTime::on_sleep = nullptr;
        // Both setters hand back what was installed before; TearDown needs these values to undo
        // the change.
        saved_seams = set_filesys_seams({fake_random});
        saved_clock = set_kovra_clock(&clock);
#ifdef _WIN32
        saved_cwd = std::filesystem::current_path();
#else
        saved_cwd = open(".", O_RDONLY | O_DIRECTORY);
#endif
    }
    void TearDown() override {
        set_filesys_seams(saved_seams);
        set_kovra_clock(saved_clock);
        FakeTime::on_sleep = nullptr;
#ifdef _WIN32
        // The working directory belongs to the whole process, so a test's chdir would otherwise
        // carry over to the next test.
        std::filesystem::current_path(saved_cwd);
        for (auto& d : extra_dirs) std::filesystem::remove_all(d);
#else
        if (saved_cwd >= 0) {
            EXPECT_EQ(fchdir(saved_cwd), 0);
            close(saved_cwd);
        }
        // FTW_DEPTH visits the contents before their directory, so each directory is empty when
        // its turn comes. FTW_PHYS reports links instead of following them, so nothing outside the
        // tree is removed. At most 16 directories are held open at a time.
        for (auto& d : extra_dirs) nftw(d.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
#endif
    }
    std::string path(const std::string& name) const { return scratch.path(name); }
};

TEST_F(Filesys, PredicatesTellLinksFromTargets) {
    write_all(path("file"), "x");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
#ifndef _WIN32  // wine makes no links: its CreateSymbolicLinkW does nothing.
    ASSERT_EQ(symlink(path("file").c_str(), path("to_file").c_str()), 0);
    ASSERT_EQ(symlink(path("dir").c_str(), path("to_dir").c_str()), 0);
    ASSERT_EQ(symlink(path("nothing").c_str(), path("dangling").c_str()), 0);
#endif

    // The columns separate an entry from what it points to. For "to_file", is_file is false but
    // the following variant is true. For "dangling", kovra_file_exists is false because the target
    // is missing, while kovra_file_or_symlink_exists is true because the link itself is there.
    struct {
        const char* name;
        bool file, dir, file_follow, dir_follow, link, exists, entry_exists;
    } cases[] = {
        {"file", true, false, true, false, false, true, true},
        {"dir", false, true, false, true, false, true, true},
#ifndef _WIN32  // wine makes no links: its CreateSymbolicLinkW does nothing.
        {"to_file", false, false, true, false, true, true, true},
        {"to_dir", false, false, false, true, true, true, true},
        {"dangling", false, false, false, false, true, false, true},
#endif
        {"nothing", false, false, false, false, false, false, false},
    };
    for (auto& c : cases) {
        std::string p = path(c.name);
        EXPECT_EQ(is_file(p.c_str()), c.file) << c.name;
        EXPECT_EQ(is_dir(p.c_str()), c.dir) << c.name;
        EXPECT_EQ(is_file_follow_symlinks(p.c_str()), c.file_follow) << c.name;
        EXPECT_EQ(is_dir_follow_symlinks(p.c_str()), c.dir_follow) << c.name;
        EXPECT_EQ(is_symlink(p.c_str()), c.link) << c.name;
        EXPECT_EQ(kovra_file_exists(p.c_str()), c.exists) << c.name;
        EXPECT_EQ(kovra_file_or_symlink_exists(p.c_str()), c.entry_exists) << c.name;
    }
}

TEST_F(Filesys, DirEmptyCountsHiddenEntries) {
    ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("hidden").c_str(), 0700), 0);
    write_all(path("hidden/.x"), "");
    EXPECT_TRUE(is_dir_empty(path("empty").c_str()));
    // A directory that does not exist counts as empty, so a true result does not prove that it is
    // there.
    EXPECT_TRUE(is_dir_empty(path("missing").c_str()));
    EXPECT_FALSE(is_dir_empty(path("hidden").c_str()));
}

TEST_F(Filesys, FopenMissingFileForReadingDoesNotWait) {
    // "r+" belongs with the read modes: although it allows writing, it does not create a file, so
    // a missing file is final and no wait could help.
    for (const char* mode : {"r", "rb", "r+"}) {
        EXPECT_EQ(kovra_fopen(path("missing").c_str(), mode), nullptr) << mode;
    }
    EXPECT_EQ(FakeTime::sleeps, 0);
    EXPECT_FALSE(kovra_file_or_symlink_exists(path("missing").c_str()));
}

#ifdef _WIN32
// A regular file opens, not inherited by child processes; a named pipe and a
// folder are refused at once and said to be no regular file; a missing file
// is just missing.
TEST_F(Filesys, FopenRegularRefusesWhatIsNoRegularFile) {
    const wchar_t* pipe_name = L"\\\\.\\pipe\\vmkarta_filesys_test";
    // A named pipe exists only while a handle to it is open, so this one is kept until the end of
    // the test.
    HANDLE pipe = CreateNamedPipeW(pipe_name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2, 512, 512, 0,
                                   nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    write_all(path("plain"), "text\n");

    // Set to the opposite of the expected answer before the calls, so that a function that leaves
    // the flag alone is caught.
    bool not_regular = true;
    FILE* f = kovra_fopen_regular(path("plain").c_str(), &not_regular);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(not_regular);
    EXPECT_FALSE(inherited(f));
    char line[16] = "";
    EXPECT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "text\n");
    fclose(f);

    for (std::string name : {wide_to_utf8(pipe_name), path("dir")}) {
        not_regular = false;
        EXPECT_EQ(kovra_fopen_regular(name.c_str(), &not_regular), nullptr) << name;
        EXPECT_TRUE(not_regular) << name;
    }
    not_regular = true;
    EXPECT_EQ(kovra_fopen_regular(path("missing").c_str(), &not_regular), nullptr);
    EXPECT_FALSE(not_regular);
    CloseHandle(pipe);
}

TEST_F(Filesys, FopenCreatesNotInherited) {
    FILE* f = kovra_fopen(path("new").c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(inherited(f));
    // Binary: the file holds the bytes written, with no CR added.
    fputs("a\n", f);
    fclose(f);
    EXPECT_EQ(read_all(path("new")), "a\n");
    EXPECT_TRUE(is_file(path("new").c_str()));
    EXPECT_EQ(FakeTime::sleeps, 0);
}
#else
// A regular file opens for blocking reads, close-on-exec; a FIFO (which a
// plain open would wait on for a writer) and a directory are refused at once
// and said to be no regular file; a missing file is just missing.
TEST_F(Filesys, FopenRegularRefusesWhatIsNoRegularFile) {
    // Nothing ever opens the other end of this FIFO. A blocking open in the library would
    // therefore hang the test rather than fail it.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    FILE* w = fopen(path("plain").c_str(), "w");
    ASSERT_NE(w, nullptr);
    fputs("text\n", w);
    fclose(w);

    bool not_regular = true;
    FILE* f = kovra_fopen_regular(path("plain").c_str(), &not_regular);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(not_regular);
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(fileno(f), F_GETFL) & O_NONBLOCK);
    char line[16] = "";
    EXPECT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "text\n");
    fclose(f);

    for (const char* name : {"fifo", "dir"}) {
        not_regular = false;
        EXPECT_EQ(kovra_fopen_regular(path(name).c_str(), &not_regular), nullptr) << name;
        EXPECT_TRUE(not_regular) << name;
    }
    not_regular = true;
    // The flag separates two reasons for a null result: true means that something other than a
    // regular file is there, false that the open failed for another reason, here a missing file.
    EXPECT_EQ(kovra_fopen_regular(path("missing").c_str(), &not_regular), nullptr);
    EXPECT_FALSE(not_regular);
    // The flag is optional; a caller that does not need the reason may pass null.
    EXPECT_EQ(kovra_fopen_regular(path("fifo").c_str(), nullptr), nullptr);
}

TEST_F(Filesys, FopenCreatesWithCloseOnExec) {
    FILE* f = kovra_fopen(path("new").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The flags have to be read before fclose, after which the descriptor is no longer valid.
    int flags = fcntl(fileno(f), F_GETFD);
    fclose(f);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    EXPECT_TRUE(is_file(path("new").c_str()));
    EXPECT_EQ(FakeTime::sleeps, 0);
}
#endif

TEST_F(Filesys, FopenGivesUpAtOnceOnFailureOtherThanInterrupt) {
    // One wait, then no second attempt. The runtime's SIGALRM cuts real waits
    // short and leaves EINTR behind, which must not pass for the open's error.
    FakeTime::on_sleep = [](int) { errno = EINTR; };
    // The missing parent directory is an error that trying again would not cure. If the hook's
    // EINTR were taken for the open's own error, further attempts would push the count above 1.
    EXPECT_EQ(kovra_fopen(path("no_dir/file").c_str(), "w"), nullptr);
    EXPECT_EQ(FakeTime::sleeps, 1);
}

#ifdef _WIN32
// Another program holding the file open without sharing it (a virus
// scanner, an indexer) makes the open fail for a moment; it is retried.
TEST_F(Filesys, FopenRetriesSharingViolations) {
    // In the row {5, true, 5} the file is let go during the fifth wait and the open still
    // succeeds, so an attempt follows the last wait. The row {0, false, 5} shows that there is no
    // sixth wait.
    struct {
        int released_at_sleep;  // 0: never let go
        bool opened;
        int sleeps;
    } cases[] = {{2, true, 2}, {5, true, 5}, {0, false, 5}};
    for (auto& c : cases) {
        std::string name = path("held" + std::to_string(c.released_at_sleep));
        // A share mode of 0 refuses every other open of the file until this handle is closed.
        // CREATE_NEW also makes the file, so each row starts with a fresh one.
        HANDLE holder = CreateFileW(utf8_to_wide(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        FakeTime::sleeps = 0;
        FakeTime::on_sleep = [&](int n) {
            if (n == c.released_at_sleep) {
                CloseHandle(holder);
                // Marks the handle as closed, so that the cleanup at the end of the loop body does
                // not close it a second time.
                holder = INVALID_HANDLE_VALUE;
            }
        };
        FILE* f = kovra_fopen(name.c_str(), "w");
        EXPECT_EQ(f != nullptr, c.opened) << c.released_at_sleep;
        EXPECT_EQ(FakeTime::sleeps, c.sleeps) << c.released_at_sleep;
        if (f) fclose(f);
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    }
}
#else
// Does nothing, but has to exist: the default action of SIGALRM ends the process, and an ignored
// signal would not interrupt a blocked open.
void on_alarm(int) {}

// Opening a FIFO for writing blocks until a reader comes; a periodic signal
// without SA_RESTART turns each blocked open into EINTR.
TEST_F(Filesys, FopenRetriesInterruptedOpens) {
    struct {
        int reader_at_sleep;  // 0: no reader ever
        bool opened;
        int sleeps;
    } cases[] = {{2, true, 2}, {5, true, 5}, {0, false, 5}};

    struct sigaction sa, old_sa;
    // Clearing the structure also leaves sa_flags at 0, without SA_RESTART; with that flag the
    // system would resume the blocked open and EINTR would never be seen.
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old_sa), 0);
    // The values are seconds and microseconds: first tick after 5 ms, then one every 5 ms. The
    // timer must repeat, because each new attempt blocks again and needs a signal of its own.
    struct itimerval tick = {{0, 5000}, {0, 5000}}, off = {{0, 0}, {0, 0}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &tick, nullptr), 0);

    for (auto& c : cases) {
        std::string fifo = path("fifo" + std::to_string(c.reader_at_sleep));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = -1;
        FakeTime::sleeps = 0;
        FakeTime::on_sleep = [&](int n) {
            // A non-blocking open for reading succeeds at once without a writer. The reader then
            // stays open, so the library's next open for writing finds it and no longer blocks.
            if (n == c.reader_at_sleep) reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        };
        FILE* f = kovra_fopen(fifo.c_str(), "w");
        EXPECT_EQ(f != nullptr, c.opened) << c.reader_at_sleep;
        EXPECT_EQ(FakeTime::sleeps, c.sleeps) << c.reader_at_sleep;
        if (f) fclose(f);
        if (reader >= 0) close(reader);
    }
    // The timer is stopped before the old handler returns. In the other order, a late tick could
    // meet the default action and end the test program.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_sa, nullptr);
}
#endif

TEST_F(Filesys, DeleteFile) {
    // A directory stands for a file that cannot be unlinked: unlink() refuses
    // directories even for root. replace_at turns it into a plain file after
    // that many waits, as when another program lets go of the file.
    struct {
        const char* what;
        int replace_at;  // 0: never
        int result;
        bool waits;
    } cases[] = {
        {"missing", 0, 0, false},
        {"file", 0, 0, false},
#ifndef _WIN32  // wine makes no links: its CreateSymbolicLinkW does nothing.
        {"dangling", 0, 0, false},
#endif
        {"busy", 0, ERR_UNLINK, true},
        {"freed", 3, 0, true},
    };
    for (auto& c : cases) {
        std::string p = path(c.what);
        std::string kind = c.what;
        if (kind == "file") write_all(p, "data");
#ifndef _WIN32
        if (kind == "dangling") {
            ASSERT_EQ(symlink(path("nowhere").c_str(), p.c_str()), 0);
        }
#endif
        // The file inside keeps the directory from being empty, so a plain rmdir could not remove
        // it either.
        if (kind == "busy" || kind == "freed") {
            ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
            write_all(p + "/inside", "x");
        }
        FakeTime::sleeps = 0;
        // Acts during one wait only. The inner file has to go before rmdir, and the path must be
        // free before a plain file can take its place.
        FakeTime::on_sleep = [&](int n) {
            if (n != c.replace_at) return;
            unlink((p + "/inside").c_str());
            rmdir(p.c_str());
            write_all(p, "now a file");
        };
        // A known text shows whether the call wrote to the variable: a success must leave it
        // alone, even after failed attempts as in "freed", and a final failure must put the path
        // there.
        strcpy(kovra_failed_file, "untouched");
        double start = FakeTime::now;

        EXPECT_EQ(kovra_delete_file(p.c_str()), c.result) << c.what;
        double waited = FakeTime::now - start;
        EXPECT_EQ(FakeTime::sleeps > 0, c.waits) << c.what;
        if (c.result == 0) {
            EXPECT_FALSE(kovra_file_or_symlink_exists(p.c_str())) << c.what;
            EXPECT_STREQ(kovra_failed_file, "untouched") << c.what;
        } else {
            // Both limits are in fake time. Retries must go on for more than five seconds, and the
            // upper limit leaves room for the last wait, which is at most 1 s with the fixture's
            // random value.
            EXPECT_GT(waited, 5) << c.what;
            EXPECT_LE(waited, 7) << c.what;
            EXPECT_EQ(std::string(kovra_failed_file), p) << c.what;
        }
        // The deletion must succeed on the first attempt after the file is freed: for "freed",
        // released during wait 3, a fourth wait would be a failure.
        if (c.replace_at) {
            EXPECT_EQ(FakeTime::sleeps, c.replace_at) << c.what;
        }
    }
}

#ifdef _WIN32
// The read-only attribute is the one mode bit that Windows has.
TEST_F(Filesys, CopyKeepsContentAndMode) {
    std::string data;
    // A pattern of 23 bytes does not line up with the usual buffer sizes: 4096 leaves a remainder
    // of 2 when divided by 23, so neighbouring blocks differ, and swapped or repeated blocks would
    // change the content.
    for (int i = 0; i < 200000; i++) data += static_cast<char>('a' + i % 23);
    for (bool read_only : {false, true}) {
        std::string src = path(read_only ? "ro_src" : "src");
        write_all(src, data);
        if (read_only) {
            ASSERT_TRUE(SetFileAttributesW(utf8_to_wide(src).c_str(), FILE_ATTRIBUTE_READONLY));
        }
        std::string dst = src + "_copy";
        EXPECT_EQ(kovra_copy(src.c_str(), dst.c_str()), 0) << src;
        EXPECT_EQ(read_all(dst), data) << src;
        DWORD a = GetFileAttributesW(utf8_to_wide(dst).c_str());
        EXPECT_EQ((a & FILE_ATTRIBUTE_READONLY) != 0, read_only) << src;
        EXPECT_EQ(kovra_delete_file(dst.c_str()), 0) << "a read-only file is deleted as any other";
        EXPECT_EQ(kovra_delete_file(src.c_str()), 0);
    }
}
#else
TEST_F(Filesys, CopyKeepsContentAndMode) {
    std::string data;
    for (int i = 0; i < 200000; i++) data += static_cast<char>('a' + i % 23);
    write_all(path("src"), data);
    // chmod is not subject to the umask, so the source's mode is exactly 0640 whatever the
    // environment.
    ASSERT_EQ(chmod(path("src").c_str(), 0640), 0);
    ASSERT_EQ(symlink(path("src").c_str(), path("link").c_str()), 0);

    // Copying through the link must give a regular copy of its target. mode_of does not follow
    // links, so the mode check looks at the copy itself.
    for (const char* src : {"src", "link"}) {
        std::string dst = path(std::string("copy_of_") + src);
        EXPECT_EQ(kovra_copy(path(src).c_str(), dst.c_str()), 0) << src;
        EXPECT_EQ(read_all(dst), data) << src;
        EXPECT_EQ(mode_of(dst), 0640u) << src;
    }
}
#endif

TEST_F(Filesys, CopyFailsToOpen) {
    write_all(path("src"), "x");
    EXPECT_EQ(kovra_copy(path("missing").c_str(), path("dst").c_str()), ERR_FOPEN);
    // A source that cannot be opened must not leave an empty destination behind.
    EXPECT_FALSE(kovra_file_or_symlink_exists(path("dst").c_str()));
    EXPECT_EQ(kovra_copy(path("src").c_str(), path("no_dir/dst").c_str()), ERR_FOPEN);
}

#ifndef _WIN32  // a file-size limit and fork are POSIX's.
// A file-size limit makes writes fail as on a full disk. A short copy only
// fails when the buffered tail is flushed at close; that must not pass as a
// good copy. Runs in a child so the limit stays there.
TEST_F(Filesys, CopyReportsFailedWrites) {
    // Both sizes are above the limit of 1000 bytes set below. The larger one overflows the
    // stream's buffer, so its writes already fail during the copy, while the smaller one covers
    // the late failure at close.
    for (size_t size : {3000u, 200000u}) {
        std::string src = path("src" + std::to_string(size));
        // The source is written before the fork, because under the child's limit it could not be
        // created in full.
        write_all(src, std::string(size, 'z'));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Going over the limit raises SIGXFSZ, which by default ends the process. With the
            // signal ignored, the write returns an error that the library can report.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {1000, 1000};
            setrlimit(RLIMIT_FSIZE, &lim);
            int rc = kovra_copy(src.c_str(), (src + ".copy").c_str());
            // The child passes its verdict as an exit status, since a gtest failure recorded there
            // would not reach the parent. _exit also skips the destructors of the child's copies
            // of the fixture and the local variables.
            _exit(rc == ERR_FWRITE ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << size;
    }
}
#endif

TEST_F(Filesys, RenameWithinFileSystem) {
    write_all(path("a"), "payload");
    EXPECT_EQ(kovra_rename(path("a").c_str(), path("b").c_str()), 0);
    EXPECT_EQ(read_all(path("b")), "payload");
    EXPECT_FALSE(kovra_file_or_symlink_exists(path("a").c_str()));
    EXPECT_EQ(FakeTime::sleeps, 0);
}

#ifndef _WIN32  // no move command runs on Windows.
// Names that a shell would split, run or expand; each would leave a file
// called "injected*" in the current directory.
const char* const HOSTILE_NAMES[] = {
    "two words",
    "x; touch injected1",
    "$(touch injected2)",
    "`touch injected3`",
    "a'b\"c | touch injected4 &",
};

#ifndef _WIN32  // no move command runs on Windows; /dev/shm is Linux's.
// rename() cannot move onto an existing directory, so the move command runs and
// puts the file inside it. A leading "-" must not be read as an option.
TEST_F(Filesys, RenameFallbackTakesPathsLiterally) {
    // With the scratch directory as working directory, the names can be passed without a path in
    // front, so "-f" really begins with a dash. Files made by an injected command would also land
    // where entries_of looks.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(mkdir("into", 0700), 0);
    std::vector<std::string> names(std::begin(HOSTILE_NAMES), std::end(HOSTILE_NAMES));
    names.push_back("--help");
    names.push_back("-f");
    for (auto& name : names) {
        // Each file contains its own name, so a mix-up between files would show as well as a lost
        // one.
        write_all(name, name);
        EXPECT_EQ(kovra_rename_aux(name.c_str(), "into"), 0) << name;
        EXPECT_EQ(read_all("into/" + name), name) << name;
    }
    std::vector<std::string> expected = {"into"};
    // Only the target directory may be left: this proves both that the sources are gone and that
    // no injected command made a file.
    EXPECT_EQ(entries_of(dir), expected);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entries_of(path("into")), names);
}
#endif

TEST_F(Filesys, RenameAcrossFileSystems) {
    struct stat shm_sb, dir_sb;
    // Equal device numbers mean one file system, where a plain rename() would succeed and the
    // fallback would not run. A failed stat skips the test too.
    if (stat("/dev/shm", &shm_sb) || stat(dir.c_str(), &dir_sb) || shm_sb.st_dev == dir_sb.st_dev) {
        GTEST_SKIP() << "no /dev/shm on another file system than " << dir;
    }
    std::string src_dir = make_temp_dir("/dev/shm");
    ASSERT_FALSE(src_dir.empty());
    // Registered before anything else can fail, so TearDown removes the directory even if the test
    // stops early.
    extra_dirs.push_back(src_dir);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    std::vector<std::string> names(std::begin(HOSTILE_NAMES), std::end(HOSTILE_NAMES));
    for (auto& name : names) {
        std::string src = src_dir + "/" + name;
        write_all(src, "content of " + name);
        // Checks the test's own premise: if rename() could do this move, the call below would
        // prove nothing about the fallback. A failed rename() leaves the source in place for it.
        ASSERT_NE(rename(src.c_str(), path(name).c_str()), 0) << "rename() crossed file systems";
        EXPECT_EQ(kovra_rename(src.c_str(), path(name).c_str()), 0) << name;
        EXPECT_EQ(read_all(path(name)), "content of " + name) << name;
        EXPECT_FALSE(kovra_file_or_symlink_exists(src.c_str())) << name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entries_of(dir), names);  // nothing injected
    EXPECT_TRUE(entries_of(src_dir).empty());
    // Crossing file systems must be handled in the first attempt and not after the retry period.
    EXPECT_EQ(FakeTime::sleeps, 0);
}
#endif

TEST_F(Filesys, RenameRetriesForFiveSeconds) {
    struct {
        int source_at_sleep;  // 0: the source never appears
        int result;
    } cases[] = {{2, 0}, {0, ERR_RENAME}};
    for (auto& c : cases) {
        std::string src = path("late" + std::to_string(c.source_at_sleep));
        std::string dst = src + ".moved";
        FakeTime::sleeps = 0;
        // The source is missing at first and, in the row {2, 0}, appears during the second wait.
        // The next attempt must find it, so exactly 2 waits are counted.
        FakeTime::on_sleep = [&](int n) {
            if (n == c.source_at_sleep) write_all(src, "late");
        };
        double start = FakeTime::now;
        EXPECT_EQ(kovra_rename(src.c_str(), dst.c_str()), c.result);
        double waited = FakeTime::now - start;
        if (c.result == 0) {
            EXPECT_EQ(FakeTime::sleeps, c.source_at_sleep);
            EXPECT_EQ(read_all(dst), "late");
        } else {
            EXPECT_GT(waited, 5);
            EXPECT_LE(waited, 7);
            EXPECT_FALSE(kovra_file_or_symlink_exists(dst.c_str()));
        }
    }
}

#ifdef _WIN32
// There are no modes: a folder inherits the permissions of the one it is in.
TEST_F(Filesys, Mkdir) {
    write_all(path("plain"), "");
    ASSERT_EQ(mkdir(path("existing").c_str(), 0700), 0);
    // Asking for a directory that already exists is a success, but a plain file of that name is an
    // error. Missing parents are not created; kovra_make_dirs does that.
    struct {
        const char* name;
        int result;
    } cases[] = {
        {"new", 0}, {"existing", 0}, {"plain", ERR_MKDIR}, {"missing/new", ERR_MKDIR},
    };
    for (auto& c : cases) {
        EXPECT_EQ(kovra_mkdir(path(c.name).c_str()), c.result) << c.name;
    }
    EXPECT_TRUE(is_dir(path("new").c_str()));
}
#else
TEST_F(Filesys, MkdirIgnoresUmask) {
    write_all(path("plain"), "");
    ASSERT_EQ(mkdir(path("existing").c_str(), 0700), 0);
    ASSERT_EQ(symlink(path("existing").c_str(), path("link").c_str()), 0);
    // A mode of 0 means that there is nothing to check. "existing" must keep its 0700, so the call
    // may not change a directory that it did not make. A link counts as a failure even when it
    // points to a directory.
    struct {
        const char* name;
        int result;
        mode_t mode;  // afterwards
    } cases[] = {
        {"new", 0, 0771},
        {"existing", 0, 0700},
        {"plain", ERR_MKDIR, 0},
        {"link", ERR_MKDIR, 0},
        {"missing/new", ERR_MKDIR, 0},
    };
    // Under this mask an ordinary mkdir with mode 0771 would give 0700, so the expected 0771 shows
    // that the mask was not applied.
    mode_t old_mask = umask(077);
    for (auto& c : cases) {
        EXPECT_EQ(kovra_mkdir(path(c.name).c_str()), c.result) << c.name;
        if (c.mode) {
            EXPECT_EQ(mode_of(path(c.name)), c.mode) << c.name;
        }
    }
    // umask returns the mask that it replaces, so this one call puts back the old mask and shows
    // that kovra_mkdir left 077 in force.
    EXPECT_EQ(umask(old_mask), 077u);  // restored
}
#endif

TEST_F(Filesys, MakeDirs) {
    write_all(path("f"), "");
    // What follows the last slash is taken as a file name and is not created: "x/y/" makes x and
    // x/y, "a/b/c.txt" makes a and a/b, and "c.txt" makes nothing. A path too long for the
    // library's buffer is refused with an error instead of being cut.
    struct {
        std::string relpath;
        int result;
        std::vector<std::string> dirs;  // exist afterwards
        std::vector<std::string> absent;
    } cases[] = {
        {"x/y/", 0, {"x", "x/y"}, {}},
        {"a/b/c.txt", 0, {"a", "a/b"}, {"a/b/c.txt"}},
        {"c.txt", 0, {}, {"c.txt"}},
        {"", 0, {}, {}},
        {"f/g/", ERR_MKDIR, {}, {"f/g"}},
        {std::string(1100, 'n') + "/", ERR_BUFFER_OVERFLOW, {}, {}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(kovra_make_dirs(dir.c_str(), c.relpath.c_str()), c.result) << c.relpath;
        for (auto& d : c.dirs) EXPECT_TRUE(is_dir(path(d).c_str())) << c.relpath << ": " << d;
        for (auto& a : c.absent) {
            EXPECT_FALSE(kovra_file_or_symlink_exists(path(a).c_str())) << c.relpath << ": " << a;
        }
    }
    // Compares the whole top level, so a stray directory from a row that should fail or make
    // nothing is caught too.
    std::vector<std::string> top = {"a", "f", "x"};
    EXPECT_EQ(entries_of(dir), top);
}

TEST_F(Filesys, CleanOutDirRemovesLinksNotTheirTargets) {
    // A second scratch directory, beyond the tree that is cleaned, holds the file that would be
    // lost if links were followed.
    SCRATCH_DIR outside_scratch{"filesys"};
    std::string outside = outside_scratch.dir();
    ASSERT_FALSE(outside.empty());
    write_all(outside + "/keep", "precious");

    ASSERT_EQ(mkdir(path("t").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("t/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("t/sub/deeper").c_str(), 0700), 0);
    write_all(path("t/top"), "1");
    write_all(path("t/.hidden"), "2");
    write_all(path("t/sub/deeper/file"), "3");
#ifndef _WIN32  // wine makes no links: its CreateSymbolicLinkW does nothing.
    ASSERT_EQ(symlink(outside.c_str(), path("t/to_outside").c_str()), 0);
    ASSERT_EQ(symlink(path("nowhere").c_str(), path("t/dangling").c_str()), 0);
#endif

    EXPECT_EQ(clean_out_dir(path("t").c_str()), 0);
    // Only the contents go; the directory itself has to remain.
    EXPECT_TRUE(is_dir(path("t").c_str()));
    EXPECT_TRUE(entries_of(path("t")).empty());
    EXPECT_EQ(read_all(outside + "/keep"), "precious");

    EXPECT_EQ(clean_out_dir(path("t/top").c_str()), 0);  // not a directory
    EXPECT_EQ(clean_out_dir(path("missing").c_str()), 0);
}

TEST_F(Filesys, DirSize) {
    ASSERT_EQ(mkdir(path("t").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("t/sub").c_str(), 0700), 0);
    write_all(path("t/a"), std::string(10, 'a'));
    write_all(path("t/.b"), std::string(20, 'b'));
    write_all(path("t/sub/c"), std::string(300, 'c'));
#ifndef _WIN32  // wine makes no links: its CreateSymbolicLinkW does nothing.
    ASSERT_EQ(symlink(path("t/sub/c").c_str(), path("t/link").c_str()), 0);
#endif

    // With subdirectories the sum is 10 + 20 + 300 = 330, without them 10 + 20 = 30. Hidden files
    // count. The link adds nothing; following it would count the 300 bytes again.
    double size = -1;
    EXPECT_EQ(dir_size(path("t").c_str(), size, true), 0);
    EXPECT_EQ(size, 330);
    EXPECT_EQ(dir_size(path("t").c_str(), size, false), 0);
    EXPECT_EQ(size, 30);
    EXPECT_EQ(dir_size(path("missing").c_str(), size), ERR_OPENDIR);
    // A failure resets the output to 0, so the 30 from the call before does not survive.
    EXPECT_EQ(size, 0);
}

TEST_F(Filesys, ScanningSkipsDotEntries) {
    for (const char* n : {".hidden", "a", "bcd"}) write_all(path(n), "");

    std::vector<std::string> seen;
    DirScanner scanner(dir);
    std::string name;
    while (scanner.scan(name)) seen.push_back(name);
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> visible = {"a", "bcd"};
    EXPECT_EQ(seen, visible);
    // A finished scanner keeps reporting the end when it is asked again.
    EXPECT_FALSE(scanner.scan(name));

    DirScanner missing(path("missing"));
    // The constructor cannot return an error, so a missing directory looks like one with no
    // entries.
    EXPECT_FALSE(missing.scan(name));

    seen.clear();
    KOVRA_DIR* d = dir_open(dir.c_str());
    ASSERT_NE(d, nullptr);
    // Room for one character and the terminating zero: ".hidden" comes back as "." and "bcd" as
    // "b". That first entry also shows that dir_scan returns hidden names, which DirScanner skips.
    char buf[2];
    while (dir_scan(buf, d, sizeof(buf)) == 0) seen.push_back(buf);
    EXPECT_EQ(dir_scan(buf, d, sizeof(buf)), ERR_READDIR);
    dir_close(d);
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> cut = {".", "a", "b"};  // names cut to one character
    EXPECT_EQ(seen, cut);

    d = dir_open(dir.c_str());
    // Without a buffer dir_scan only steps through the entries. The count of 3 shows that the
    // directory's own "." and ".." are left out.
    int count = 0;
    while (dir_scan(nullptr, d, 0) == 0) count++;
    dir_close(d);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(dir_open(path("missing").c_str()), nullptr);
    // Closing a null directory is allowed, so callers need no check after a failed dir_open.
    dir_close(nullptr);
}

#ifdef _WIN32
// LockFileEx's locks belong to the handle: a rival with a handle of its own
// is held out as another process would be, with no fork needed.
TEST_F(Filesys, LockKeepsOtherHandlesOut) {
    std::string lock_path = path("kovra_lockfile");
    FILE_LOCK mine;
    ASSERT_EQ(mine.lock(lock_path.c_str()), 0);
    EXPECT_TRUE(mine.locked);
    EXPECT_EQ(mine.lock(lock_path.c_str()), 0);  // the lock is already held here

    FILE_LOCK rival;
    EXPECT_EQ(rival.lock(lock_path.c_str()), ERR_FCNTL);
    EXPECT_FALSE(rival.locked);
    // A refused lock leaves the file open in the object. The later attempt must use this same
    // descriptor, which is why its number is noted.
    int kept_fd = rival.fd;
    EXPECT_GE(kept_fd, 0);

    // The holder deletes the file while the rival has it open (the name
    // lasts until the rival's handle closes, unless the file system deletes
    // the POSIX way).
    EXPECT_EQ(mine.unlock(lock_path.c_str()), 0);
    EXPECT_FALSE(mine.locked);
    // Unlocking also closes the file and marks the object as unused.
    EXPECT_EQ(mine.fd, -1);
    EXPECT_EQ(rival.lock(lock_path.c_str()), 0);
    EXPECT_EQ(rival.fd, kept_fd);
    EXPECT_TRUE(rival.locked);
    EXPECT_EQ(rival.unlock(lock_path.c_str()), 0);
    EXPECT_FALSE(kovra_file_or_symlink_exists(lock_path.c_str()));
}
#else
// Sends one byte on `fd` or reads one; the forked lock holder and its rival
// take turns through two pipes.
void send(int fd, char c) { ASSERT_EQ(write(fd, &c, 1), 1); }
// Returns 0 when nothing could be read. The answers sent are 'y' or 'n', so a lost message cannot
// pass for a yes.
char receive(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}

TEST_F(Filesys, LockKeepsOtherProcessesOut) {
    std::string lock_path = path("kovra_lockfile");
    FILE_LOCK mine;
    ASSERT_EQ(mine.lock(lock_path.c_str()), 0);
    EXPECT_TRUE(mine.locked);
    EXPECT_EQ(mine.lock(lock_path.c_str()), 0);  // the lock belongs to the process

    int to_child[2], to_parent[2];
    // The pipes have to exist before the fork so that both processes share them.
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The rival: held out first, then in on its own still-open file.
        FILE_LOCK rival;
        char first = rival.lock(lock_path.c_str()) == ERR_FCNTL && !rival.locked ? 'y' : 'n';
        int kept_fd = rival.fd;
        if (write(to_parent[1], &first, 1) != 1) _exit(2);
        char c;
        // Blocks until the parent has released the lock and sent its byte. Without this step the
        // second attempt could come before the unlock.
        if (read(to_child[0], &c, 1) != 1) _exit(2);
        // The name is gone, but the open descriptor keeps the file itself alive, so the rival can
        // still lock it. Opening the path again would make a new file, which the check on kept_fd
        // rules out.
        bool gone = !kovra_file_or_symlink_exists(lock_path.c_str());
        char second = gone && rival.lock(lock_path.c_str()) == 0 && rival.fd == kept_fd &&
                              rival.locked ? 'y' : 'n';
        if (write(to_parent[1], &second, 1) != 1) _exit(2);
        // _exit leaves the child's copies of the lock and of the fixture undestroyed, so the child
        // does not clean up what the parent is still using.
        _exit(0);
    }
    EXPECT_EQ(receive(to_parent[0]), 'y') << "rival was not held out";
    EXPECT_EQ(mine.unlock(lock_path.c_str()), 0);
    EXPECT_FALSE(mine.locked);
    EXPECT_EQ(mine.fd, -1);
    EXPECT_FALSE(kovra_file_or_symlink_exists(lock_path.c_str()));
    // Sent only after the unlock and the check that the file is gone; the child's second attempt
    // waits for it.
    send(to_child[1], 'g');
    EXPECT_EQ(receive(to_parent[0]), 'y') << "rival did not get the lock";
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}
#endif

TEST_F(Filesys, LockFileCannotBeOpened) {
    FILE_LOCK lock;
    EXPECT_EQ(lock.lock(path("missing/kovra_lockfile").c_str()), ERR_OPEN);
    // After a failed open the descriptor must stay negative, which tells this case from a refused
    // lock, where the file is kept open.
    EXPECT_LT(lock.fd, 0);
    EXPECT_FALSE(lock.locked);
}

TEST_F(Filesys, LockDestructorLeavesTheFile) {
    {
        FILE_LOCK lock;
        ASSERT_EQ(lock.lock(path("lf").c_str()), 0);
    }
    // Destroying the object without a call to unlock leaves the file on disk, while an explicit
    // unlock removes it.
    EXPECT_TRUE(is_file(path("lf").c_str()));
}

TEST_F(Filesys, SmallFileOperations) {
    write_all(path("f"), "0123456789");
    ASSERT_EQ(mkdir(path("full").c_str(), 0700), 0);
    write_all(path("full/x"), "");
    ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);

    double size = -1;
    EXPECT_EQ(file_size(path("f").c_str(), size), 0);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(file_size(path("missing").c_str(), size), ERR_NOT_FOUND);

    EXPECT_EQ(kovra_truncate(path("f").c_str(), 4), 0);
    EXPECT_EQ(read_all(path("f")), "0123");
    EXPECT_EQ(kovra_truncate(path("missing").c_str(), 4), ERR_TRUNCATE);

    // Touching an existing file must not empty it, whereas a missing one is created with no
    // content.
    EXPECT_EQ(kovra_touch_file(path("f").c_str()), 0);
    EXPECT_EQ(read_all(path("f")), "0123");
    EXPECT_EQ(kovra_touch_file(path("touched").c_str()), 0);
    EXPECT_EQ(read_all(path("touched")), "");
    // This failure is reported as a plain -1 and not as one of the ERR_ constants.
    EXPECT_EQ(kovra_touch_file(path("missing/t").c_str()), -1);

    // A directory that still has entries must be refused, not emptied.
    EXPECT_EQ(kovra_rmdir(path("full").c_str()), ERR_RMDIR);
    EXPECT_EQ(kovra_rmdir(path("empty").c_str()), 0);
    EXPECT_FALSE(kovra_file_or_symlink_exists(path("empty").c_str()));
}

#ifndef _WIN32  // there is no group to change on Windows.
TEST_F(Filesys, ChownChangesOnlyTheGroup) {
    struct stat before;
    ASSERT_EQ(stat(dir.c_str(), &before), 0);
    write_all(path("f"), "");
    // Derived from the current group, so it is sure to differ from it. The group need not exist,
    // because chown takes any number from root.
    gid_t other = before.st_gid + 4242;
    if (geteuid() != 0) {
        // Without root privileges the refusal is still checked before the rest is skipped.
        EXPECT_EQ(kovra_chown(path("f").c_str(), other), ERR_CHOWN);
        GTEST_SKIP() << "changing to an arbitrary group needs root";
    }
    EXPECT_EQ(kovra_chown(path("f").c_str(), other), 0);
    EXPECT_EQ(kovra_chown(path("f").c_str(), 0), 0);  // 0 leaves it alone
    struct stat after;
    ASSERT_EQ(stat(path("f").c_str(), &after), 0);
    // Read after both calls, so it also shows that passing 0 did not move the file to group 0.
    EXPECT_EQ(after.st_gid, other);
    EXPECT_EQ(after.st_uid, geteuid());
    EXPECT_EQ(kovra_chown(path("missing").c_str(), other), ERR_CHOWN);
}
#endif

TEST_F(Filesys, RelativeToAbsolute) {
    ASSERT_EQ(chdir(dir.c_str()), 0);
    char cwd[1024];
    // The expected value comes from getcwd and not from dir, since the two can differ when the
    // path to the scratch directory goes through a link.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    char out[2048];
    relative_to_absolute("", out);
    EXPECT_EQ(std::string(out), cwd);
    relative_to_absolute("a/b", out);
    EXPECT_EQ(std::string(out), std::string(cwd) + "/a/b");
    char buf[1024];
    // The return value is the caller's own buffer, as with getcwd.
    EXPECT_EQ(kovra_getcwd(buf), buf);
    EXPECT_STREQ(buf, cwd);

#ifndef _WIN32  // Windows refuses to remove a working directory.
    // A removed working directory has no name; the relative path still works.
    ASSERT_EQ(mkdir(path("gone").c_str(), 0700), 0);
    ASSERT_EQ(chdir(path("gone").c_str()), 0);
    ASSERT_EQ(rmdir(path("gone").c_str()), 0);
    // The rest depends on getcwd failing here; on a system where it still gives a name, the
    // fallback cannot be tested.
    if (getcwd(buf, sizeof(buf))) GTEST_SKIP() << "getcwd still names a removed directory";
    relative_to_absolute("a/b", out);
    EXPECT_STREQ(out, "a/b");
    relative_to_absolute("", out);
    // An empty path has nothing to fall back on, so it becomes ".", which still means the working
    // directory.
    EXPECT_STREQ(out, ".");
#endif
}

TEST_F(Filesys, FilesystemInfo) {
    double total = -1, free_bytes = -1;
    // The function takes a writable char pointer, so the path is copied into a buffer with its own
    // terminating zero.
    std::vector<char> p(dir.begin(), dir.end());
    p.push_back(0);
    EXPECT_EQ(get_filesystem_info(total, free_bytes, p.data()), 0);
#ifdef _WIN32
    EXPECT_GT(total, 0);
#else
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir.c_str(), &vfs), 0);
    // statvfs counts f_blocks in units of f_frsize. The conversion to double comes before the
    // multiplication, so a large disk cannot overflow an integer.
    EXPECT_EQ(total, static_cast<double>(vfs.f_blocks) * vfs.f_frsize);
#endif
    EXPECT_GE(free_bytes, 0);
    EXPECT_LE(free_bytes, total);

    std::string missing = path("missing");
    std::vector<char> m(missing.begin(), missing.end());
    m.push_back(0);
    // The call prints a diagnostic when it fails. Capturing it keeps the test's output tidy and
    // allows the text to be checked.
    testing::internal::CaptureStderr();
    int rc = get_filesystem_info(total, free_bytes, m.data());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -236);
    // A search that starts at position 0 with rfind can match only there, so this tests for a
    // prefix; the system's own error text after it may vary.
    EXPECT_EQ(err.rfind("statvfs: ", 0), 0u) << err;
}

}  // namespace
