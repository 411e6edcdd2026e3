// The program's answers that need no task: "--help" (or "-h"), "--version"
// and "--check [FILE] [--commands]". They are handled before anything else
// happens: no file is written in the working directory, no slot lock is
// taken, and VirtualBox is not used (the check only asks
// "VBoxManage list ostypes" for the OS types it knows and, with
// --commands, "VBoxManage --version" for the version to plan the start
// against).
#ifndef VMKARTA_INFORMATIONAL_H
#define VMKARTA_INFORMATIONAL_H

#include <string>

// The exit status when the command line asks for help, the version or a
// job check (after printing the answer to standard output), else -1: the
// task is to run.
int run_informational_command(int argc, const char* const* argv);

// With no client (no readable task file "init_data.xml" in the working
// directory), a command line with an argument the task does not know or an
// option without its value starts nothing: a line naming each such argument
// and the usage lines go to standard error and the status is 2, before any
// file is written. Else -1: the task is to run (a task a client started logs
// what it ignores and runs all the same).
int refuse_mistyped_arguments(int argc, const char* const* argv);

// The usage text of "--help".
const char* vmkarta_usage_text();

// "vmkarta 7.5.26165", the answer to "--version".
std::string vmkarta_version_text();

// "built from commit HASH", or "built from an unknown commit" when the build
// was not given one: the second line of "--version".
std::string vmkarta_build_commit_text();

#endif
