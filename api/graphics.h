// The companion graphics program's view of a task: the status file
// "graphics_status.xml" that the task rewrites and the graphics program reads,
// and an optional shared-memory file named after the task's slot.
#pragma once

struct KOVRA_STATUS;

// Rewrites "graphics_status.xml" with the time of writing, the three figures
// and the client's requests from kovra_status; 0, or -108 if it cannot be created.
int kovra_write_graphics_status(double cpu_time, double elapsed_time, double fraction_done);
// Reads "graphics_status.xml"; 0, -108 (missing) or -112 (no root start or
// end tag; the values read so far are kept).
int kovra_parse_graphics_status(double* update_time, double* cpu_time, double* elapsed_time,
                                double* fraction_done, KOVRA_STATUS* status);
// Name of the graphics shared file: "kovra_<prefix>_<slot>" into buf (cut to len).
void kovra_graphics_shmem_name(const char* prefix, char* buf, int len);
// Creates (or extends) and maps the graphics shared file of `size` bytes with
// permission bits 0660; the address, or null.
void* kovra_graphics_make_shmem(const char* prefix, int size);
// Maps the existing graphics shared file; the address, or null.
void* kovra_graphics_get_shmem(const char* prefix);
