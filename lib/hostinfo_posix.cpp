#include "hostinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

int host_processor_count() {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? static_cast<int>(cpus) : 0;
}

double host_memory_bytes() {
    long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0 ? static_cast<double>(pages) * static_cast<double>(page_size)
                                      : 0;
}

bool host_os_name_version(std::string& name, std::string& version) {
    struct utsname u;
    if (uname(&u) != 0) return false;
    name = u.sysname;
    version = u.release;
    return true;
}
