// The job description and the checkpoint record from arbitrary bytes: a file
// that is cut off, malformed or hostile must give 0 or the malformed-file
// code, never crash, overrun or leak, and must never let a guest file name
// leave the slot directory. A checkpoint that was read must be written and
// read back with the same ports.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "error_numbers.h"
#include "job/checkpoint.h"
#include "job/description.h"
#include "miofile.h"

namespace {

// Stops the run with a crash report when a reader breaks its contract.
void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool is_parse_result(int code) { return code == 0 || code == ERR_XML_PARSE; }

void check_job(const VBOX_JOB& job) {
    for (const std::string& name : job.copy_to_shared) require(is_slot_relative_name(name));
    for (const std::string& name : job.trickle_trigger_files) require(is_slot_relative_name(name));
    for (const VBOX_INTERMEDIATE_UPLOAD& u : job.intermediate_upload_files) {
        require(is_slot_relative_name(u.file) && !u.requested && !u.done);
    }
    require(is_slot_relative_name(job.completion_trigger_file));
    require(is_slot_relative_name(job.temporary_exit_trigger_file));
    require(is_slot_relative_name(job.fraction_done_filename));
}

// The job description, read from a NUL-terminated buffer and from a stream
// that also carries any NUL bytes.
void job_description(const std::string& text) {
    {
        MIOFILE in;
        in.init_buf_read(text.c_str());
        VBOX_JOB job;
        require(is_parse_result(job.parse(in)));
        check_job(job);
    }
    if (text.empty()) return;
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!f) return;
    MIOFILE in;
    in.init_file(f);
    VBOX_JOB job;
    require(is_parse_result(job.parse(in)));
    check_job(job);
    fclose(f);
}

// The checkpoint file in the working directory, then its rewrite.
void checkpoint(const std::string& text) {
    FILE* f = fopen("vbox_checkpoint.xml", "wb");
    if (!f) return;
    bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !written) return;

    VBOX_CHECKPOINT c;
    int code = c.parse();
    require(is_parse_result(code));
    if (code) return;
    require(c.write() == 0);
    VBOX_CHECKPOINT again;
    require(again.parse() == 0);
    require(again.webapi_port == c.webapi_port && again.remote_desktop_port == c.remote_desktop_port);
}

std::string work_dir;  // the private working directory

// Leaves nothing behind after a run that ends normally.
void remove_work_dir() {
    for (const char* name : {"vbox_checkpoint.xml", "vbox_checkpoint.xml.tmp", "vbox_webapi.xml",
                             "vbox_remote_desktop.xml"}) {
        unlink((work_dir + "/" + name).c_str());
    }
    rmdir(work_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The checkpoint is read from the working directory: a private one.
    const char* base = getenv("TMPDIR");
    work_dir = std::string(base && *base ? base : "/tmp") + "/vbox_files_fuzz.XXXXXX";
    if (!mkdtemp(&work_dir[0]) || chdir(work_dir.c_str()) != 0) {
        perror("vbox_files_fuzz: no private working directory");
        exit(1);
    }
    atexit(remove_work_dir);

    // The readers log every oddity on standard error, which at fuzzing speed
    // is gigabytes; they write through the stdio stream, while sanitizer and
    // libFuzzer reports go to the descriptor, which stays as it is.
    FILE* null = fopen("/dev/null", "w");
    if (null) stderr = null;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    job_description(text);
    checkpoint(text);
    return 0;
}
