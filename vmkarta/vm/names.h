// What VM control takes from the task record before the VM is created: the
// task context it acts on, the names of the VM and its media, the number of
// virtual CPUs and the memory size. The driver and the job check's plan both
// use these, so that the plan names and sizes the VM as a run would.
#ifndef VMKARTA_VM_NAMES_H
#define VMKARTA_VM_NAMES_H

#include "vm/control.h"

struct APP_INIT_DATA;

// What VM control needs to know of the task record `aid`.
VM_TASK_CONTEXT vm_task_context(const APP_INIT_DATA& aid);

// Sets vm_base_name ("kovra_" + the first 16 hex digits of the MD5 of the
// result name, or "kovra_standalone"), vm_description, disk_image_name
// ("vm_image.vdi", or "vm_image_<n>.vdi" for a non-zero `image_number`
// outside standalone mode) and, as the job enables them, the floppy, cache
// disk and ISO image names.
void set_vm_names(VBOX_BASE& vm, const APP_INIT_DATA& aid, bool standalone, int image_number);

// Sets cpu_count from the CPU override or the task's ncpus (rounded up, "1"
// unless one of them exceeds 1), and memory_size_mb from the memory override
// or the job's value (rounded up, unchanged unless one of them exceeds 1).
void set_cpu_count_and_memory(VBOX_BASE& vm, const APP_INIT_DATA& aid, double ncpus_override,
                              double memory_override);

#endif
