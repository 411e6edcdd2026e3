// Preparing a slot directory as the client does before it starts a task: the
// job's files, the task file "init_data.xml" (owner-only, it holds the
// authenticator) and the empty shared block "kovra_mmap_file".
#pragma once

#include <string>

#include "app_ipc.h"
#include "client_options.h"
#include "shmem.h"

namespace clientsim {

// A bad input or a failed step: the emulator's exit status and a sentence.
struct SLOT_ERROR {
    int exit_status = 0;
    std::string message;
};

// Every input the slot needs is a readable file; false with EXIT_NO_INPUT.
bool check_slot_inputs(const CLIENT_OPTIONS& opts, SLOT_ERROR& err);

// Creates (or reuses) the slot directory and sets `dir` to its absolute
// path; removes the result files of an earlier run there. False with
// EXIT_CANT_CREATE.
bool make_slot_dir(const std::string& wanted, std::string& dir, SLOT_ERROR& err);

// Copies (or links) the job's files into the slot; never writes through a
// link already there, and leaves a file that already is the source alone.
bool place_slot_files(const CLIENT_OPTIONS& opts, const std::string& dir, SLOT_ERROR& err);

// The task record the options describe, for the slot `dir`: shared block as a
// mapped file, the host as this machine, the user's preferences.
bool build_init_data(const CLIENT_OPTIONS& opts, const std::string& dir, APP_INIT_DATA& aid,
                     SLOT_ERROR& err);

// Writes "init_data.xml" in `dir` afresh with mode 0600.
bool write_task_file(const std::string& dir, APP_INIT_DATA& aid, SLOT_ERROR& err);

// Creates the 8192-byte "kovra_mmap_file" in `dir` afresh, maps it and
// empties every channel; `block` is the mapping.
bool create_block(const std::string& dir, SHM_CHANNELS*& block, SLOT_ERROR& err);

}  // namespace clientsim
