#include "vm/names.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "app_ipc.h"
#include "md5.h"
#include "vm/control.h"

namespace {

// "<base>_<number>.<ext>"
std::string numbered_name(const char* base, int number, const char* ext) {
    char buf[256];
    snprintf(buf, sizeof(buf), "%s_%d.%s", base, number, ext);
    return buf;
}

}  // namespace

void set_vm_names(VBOX_BASE& vm, const APP_INIT_DATA& aid, bool standalone, int image_number) {
    vm.vm_base_name = "kovra_";
    vm.disk_image_name = "vm_image.vdi";
    // Without a client there is no slot copy: the files are the author's.
    vm.media_are_authors = standalone;
    if (standalone) {
        vm.vm_base_name += "standalone";
        vm.vm_description = "standalone";
        if (vm.job.enable_floppyio) vm.floppy_image_name = "vm_floppy.img";
    } else {
        // Every run of the same task finds the VM of the runs before it.
        vm.vm_base_name += md5_string(std::string(aid.result_name)).substr(0, 16);
        vm.vm_description = aid.result_name;
        if (image_number) vm.disk_image_name = numbered_name("vm_image", image_number, "vdi");
        if (vm.job.enable_floppyio) vm.floppy_image_name = numbered_name("vm_floppy", aid.slot, "img");
    }
    if (vm.job.enable_cache_disk) vm.cache_disk_name = "vm_cache.vdi";
    if (vm.job.enable_isocontextualization) vm.iso_image_name = "vm_isocontext.iso";
}

void set_cpu_count_and_memory(VBOX_BASE& vm, const APP_INIT_DATA& aid, double ncpus_override,
                              double memory_override) {
    if (aid.ncpus > 1.0 || ncpus_override > 1.0) {
        double count = ncpus_override ? std::ceil(ncpus_override) : std::ceil(aid.ncpus);
        // Any count VirtualBox could take fits an int; a larger one is only
        // kept from overflowing, and VirtualBox's maximum then applies.
        if (!(count < double(INT_MAX))) count = INT_MAX;
        char buf[32];
        snprintf(buf, sizeof(buf), "%d", int(count));
        vm.cpu_count = buf;
    } else {
        vm.cpu_count = "1";
    }
    if (vm.job.memory_size_mb > 1.0 || memory_override > 1.0) {
        vm.job.memory_size_mb =
            memory_override ? std::ceil(memory_override) : std::ceil(vm.job.memory_size_mb);
    }
}

VM_TASK_CONTEXT vm_task_context(const APP_INIT_DATA& aid) {
    VM_TASK_CONTEXT task;
    task.slot = aid.slot;
    task.project_dir = aid.project_dir;
    task.using_sandbox = aid.using_sandbox != 0;
    task.processor_features = aid.host_info.p_features;
    task.vm_extensions_disabled = aid.vm_extensions_disabled != 0;
    task.client_version.major = aid.major_version;
    task.client_version.minor = aid.minor_version;
    task.client_version.release = aid.release;
    return task;
}
