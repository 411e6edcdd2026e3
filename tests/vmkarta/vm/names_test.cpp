// The VM's and media's names, the CPU count and the memory size the driver
// chooses before the VM is created.
#include <string>

#include <gtest/gtest.h>

#include "app_ipc.h"
#include "vm/names.h"
#include "vm/vboxmanage.h"

namespace {

// Each test walks a table: a row fills a fresh VBOX_VM and APP_INIT_DATA, one function under test
// writes its choices into the VM, and the row's last columns are compared with those fields.
// set_vm_names takes the result name, slot, image number and media switches;
// set_cpu_count_and_memory takes the task's counts and two overrides. The VMs get empty
// surroundings, since only fields are computed here.
struct NAME_CASE {
    bool standalone;
    const char* result_name;
    int slot;
    int image_number;
    bool floppy, cache, iso;
    const char* base_name;
    const char* description;
    const char* disk;
    const char* floppy_name;
    const char* cache_name;
    const char* iso_name;
};

TEST(DriverNames, FromResultNameSlotAndImageNumber) {
    // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72, MD5("") = d41d8cd98f00b204...
    const NAME_CASE cases[] = {
        {false, "abc", 0, 0, false, false, false, "kovra_900150983cd24fb0", "abc", "vm_image.vdi",
         "", "", ""},
        {false, "", 2, 3, true, true, true, "kovra_d41d8cd98f00b204", "", "vm_image_3.vdi",
         "vm_floppy_2.img", "vm_cache.vdi", "vm_isocontext.iso"},
        {false, "abc", 0, 0, true, false, false, "kovra_900150983cd24fb0", "abc", "vm_image.vdi",
         "vm_floppy_0.img", "", ""},
        {true, "abc", 5, 3, true, true, false, "kovra_standalone", "standalone", "vm_image.vdi",
         "vm_floppy.img", "vm_cache.vdi", ""},
    };
    for (const NAME_CASE& c : cases) {
        // A new VM and init data for each row, so a name set by one row cannot pass as the result
        // of the next.
        vboxmanage::VBOX_VM vm{VM_SURROUNDINGS()};
        APP_INIT_DATA aid;
        snprintf(aid.result_name, sizeof(aid.result_name), "%s", c.result_name);
        aid.slot = c.slot;
        vm.job.enable_floppyio = c.floppy;
        vm.job.enable_cache_disk = c.cache;
        vm.job.enable_isocontextualization = c.iso;
        // Slot 2 with image 3 gives vm_image_3.vdi and vm_floppy_2.img, while image 0 adds no
        // suffix. The standalone row passes slot 5 and image 3, and neither reaches a name.
        set_vm_names(vm, aid, c.standalone, c.image_number);
        EXPECT_EQ(vm.vm_base_name, c.base_name);
        EXPECT_EQ(vm.vm_description, c.description);
        EXPECT_EQ(vm.disk_image_name, c.disk);
        EXPECT_EQ(vm.floppy_image_name, c.floppy_name);
        EXPECT_EQ(vm.cache_disk_name, c.cache_name);
        EXPECT_EQ(vm.iso_image_name, c.iso_name);
        EXPECT_TRUE(vm.vm_name.empty());  // the start sequence sets it
    }
}

// An override of 0 means none is given; any other value wins over the task's or job's own.
struct SIZE_CASE {
    double task_ncpus, ncpus_override;
    double job_memory, memory_override;
    const char* cpu_count;
    double memory;
};

TEST(DriverNames, CpuCountAndMemorySize) {
    const SIZE_CASE cases[] = {
        {1, 2.5, 0, 0, "3", 0},       {1, 0, 0, 0, "1", 0},         {4, 0, 0, 0, "4", 0},
        {2.2, 0, 0, 0, "3", 0},       {0, 0, 0, 0, "1", 0},         {4, 1, 0, 0, "1", 0},
        {1, 0, 512.2, 0, "1", 513},   {1, 0, 512, 2048.5, "1", 2049}, {1, 0, 0, 1024, "1", 1024},
        {1, 0, 1, 0, "1", 1},         {1, 0, 0.5, 0, "1", 0.5},
        // Counts past an int are held at its largest value for the limits to apply.
        {1e9, 0, 0, 0, "1000000000", 0}, {1e12, 0, 0, 0, "2147483647", 0},
        {1, 1e300, 0, 0, "2147483647", 0},
    };
    for (const SIZE_CASE& c : cases) {
        vboxmanage::VBOX_VM vm{VM_SURROUNDINGS()};
        APP_INIT_DATA aid;
        aid.ncpus = c.task_ncpus;
        vm.job.memory_size_mb = c.job_memory;
        // Fractions round up: 2.2 CPUs become "3" and 512.2 MB become 513, but 0.5 MB stays 0.5.
        // Zero CPUs become "1", while zero memory stays 0.
        set_cpu_count_and_memory(vm, aid, c.ncpus_override, c.memory_override);
        EXPECT_EQ(vm.cpu_count, c.cpu_count) << c.task_ncpus << " " << c.ncpus_override;
        // The job's memory field is both input and output: the override 2048.5 replaces the 512
        // set above and reads back as 2049.
        EXPECT_DOUBLE_EQ(vm.job.memory_size_mb, c.memory) << c.job_memory << " " << c.memory_override;
    }
}

}  // namespace
