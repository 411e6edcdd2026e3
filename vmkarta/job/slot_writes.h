// The driver's word on the files it writes into the slot (the checkpoint
// state, the command trace and replay, the copies of VirtualBox's logs): a
// failed write is logged with its cause the first time only, so that a full
// disk does not fill what is left of the log with the same line every
// second, and a write that works again after a failure is logged once too.
#ifndef VMKARTA_JOB_SLOT_WRITES_H
#define VMKARTA_JOB_SLOT_WRITES_H

// Records the outcome of one write of `name`: `error_number` is the errno
// of the failure, or 0 when the file was written. Logs "ERROR: Cannot write
// ..." on the first failure and "NOTE: ... is written again." on the first
// success after one; nothing otherwise.
void report_slot_write(const char* name, int error_number);

#endif
