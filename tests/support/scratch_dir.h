// A unique scratch directory for one test, removed with everything in it when
// the test ends, so that tests run in parallel never share files.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

class SCRATCH_DIR {
public:
    // Creates "<$VMKARTA_TEST_TMP or /tmp>/<prefix>_XXXXXX"; `ok()` tells whether it worked.
    explicit SCRATCH_DIR(const std::string& prefix = "vmkarta_test") {
        const char* base = getenv("VMKARTA_TEST_TMP");
#ifdef _WIN32
        // No mkdtemp: a random name, taken only if the directory is new.
        std::error_code ec;
        std::string root = base && *base ? base : std::filesystem::temp_directory_path(ec).generic_string();
        std::filesystem::create_directories(root, ec);
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0; attempt < 100 && dir_.empty(); attempt++) {
            std::string candidate = root + "/" + prefix + "_" + std::to_string(random() % 1000000000);
            if (std::filesystem::create_directory(candidate, ec)) dir_ = candidate;
        }
#else
        std::string root = base && *base ? base : "/tmp";
        mkdir(root.c_str(), 0755);
        std::string tmpl = root + "/" + prefix + "_XXXXXX";
        std::vector<char> t(tmpl.begin(), tmpl.end());
        t.push_back(0);
        if (mkdtemp(t.data())) dir_ = t.data();
#endif
    }
    ~SCRATCH_DIR() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    SCRATCH_DIR(const SCRATCH_DIR&) = delete;
    SCRATCH_DIR& operator=(const SCRATCH_DIR&) = delete;

    bool ok() const { return !dir_.empty(); }
    const std::string& dir() const { return dir_; }
    // The path of `name` inside the directory.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes `body` to `name` inside the directory; returns its path, or "" on failure.
    std::string write(const std::string& name, const std::string& body) const {
        std::string p = path(name);
        FILE* f = fopen(p.c_str(), "wb");
        if (!f) return "";
        bool whole = fwrite(body.data(), 1, body.size(), f) == body.size();
        if (fclose(f) != 0 || !whole) return "";
        return p;
    }

private:
    std::string dir_;
};

// Makes `dir` the working directory for the life of the object, then goes
// back to the one before (so that a scratch directory can be removed).
#ifdef _WIN32
// There is no fchdir: the directory before is kept by its path.
class SCOPED_CWD {
public:
    explicit SCOPED_CWD(const std::string& dir) {
        std::error_code ec;
        saved_ = std::filesystem::current_path(ec);
        std::filesystem::current_path(dir, ec);
        ok_ = !ec;
    }
    ~SCOPED_CWD() {
        std::error_code ec;
        if (!saved_.empty()) std::filesystem::current_path(saved_, ec);
    }
    SCOPED_CWD(const SCOPED_CWD&) = delete;
    SCOPED_CWD& operator=(const SCOPED_CWD&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path saved_;
    bool ok_ = false;
};
#else
class SCOPED_CWD {
public:
    explicit SCOPED_CWD(const std::string& dir) : saved_(open(".", O_RDONLY | O_DIRECTORY)) {
        ok_ = chdir(dir.c_str()) == 0;
    }
    ~SCOPED_CWD() {
        if (saved_ >= 0) {
            if (fchdir(saved_) != 0) perror("fchdir");
            close(saved_);
        }
    }
    SCOPED_CWD(const SCOPED_CWD&) = delete;
    SCOPED_CWD& operator=(const SCOPED_CWD&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_;
    bool ok_ = false;
};
#endif
