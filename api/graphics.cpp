// The graphics status file and the graphics shared memory: what a task's
// companion graphics program reads of the task.

#include "graphics.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "app_ipc.h"
#include "error_numbers.h"
#include "filesys.h"
#include "kovra_api.h"
#include "miofile.h"
#include "parse.h"
#include "shmem.h"
#include "str_util.h"

namespace {

// Shares a task's state with its graphics program in two ways. One is a small XML file that
// kovra_write_graphics_status rewrites in full on each call and kovra_parse_graphics_status reads
// back, so the element names in the two must match. The other is a memory-mapped file, made by one
// side and attached by the other, which find each other because both build the name from the same
// prefix and slot number. No state is kept here between calls.
const char* const status_file = "graphics_status.xml";

// Reads an int element into an atomic field; true if `xp.current` was it.
template <class T>
bool parse_flag(XML_PARSER& xp, const char* name, T& field) {
    // The parser fills a plain int, so the field is stored to only when the element matched.
    int v;
    if (!xp.parse_int(name, v)) return false;
    field = v;
    return true;
}

}  // namespace

int kovra_write_graphics_status(double cpu_time, double elapsed_time, double fraction_done) {
    FILE* f = kovra_fopen(status_file, "w");
    if (!f) return ERR_FOPEN;
    MIOFILE mf;
    mf.init_file(f);
    mf.printf(
        "<graphics_status>\n"
        "    <updated_time>%f</updated_time>\n"
        "    <cpu_time>%f</cpu_time>\n"
        "    <elapsed_time>%f</elapsed_time>\n"
        "    <fraction_done>%f</fraction_done>\n"
        "    <kovra_status>\n"
        "        <no_heartbeat>%d</no_heartbeat>\n"
        "        <suspended>%d</suspended>\n"
        "        <quit_request>%d</quit_request>\n"
        "        <abort_request>%d</abort_request>\n"
        "        <network_suspended>%d</network_suspended>\n"
        "    </kovra_status>\n"
        "</graphics_status>\n",
        dtime(), cpu_time, elapsed_time, fraction_done, int(kovra_status.no_heartbeat),
        int(kovra_status.suspended), int(kovra_status.quit_request),
        int(kovra_status.abort_request), int(kovra_status.network_suspended));
    fclose(f);
    return 0;
}

int kovra_parse_graphics_status(double* update_time, double* cpu_time, double* elapsed_time,
                                double* fraction_done, KOVRA_STATUS* status) {
    FILE* f = kovra_fopen(status_file, "r");
    // Here the outputs keep the caller's values; after a parse error they hold zeros plus whatever
    // was read before it.
    if (!f) return ERR_FOPEN;
    *update_time = *cpu_time = *elapsed_time = *fraction_done = 0;
    *status = KOVRA_STATUS();

    MIOFILE mf;
    mf.init_file(f);
    XML_PARSER xp(&mf);
    // Failure is assumed until the closing tag is seen, so a file that is empty or cut short,
    // perhaps because it is just being written, is reported as a parse error.
    int retval = ERR_XML_PARSE;
    if (xp.parse_start("graphics_status")) {
        while (!xp.get_tag()) {
            if (!xp.current_is_tag) continue;
            if (!strcmp(xp.current, "/graphics_status")) {
                retval = 0;
                break;
            }
            // The flags count only inside this element, hence the inner loop. Elements that match
            // no name are passed over in both loops.
            if (!strcmp(xp.current, "kovra_status")) {
                bool closed = false;
                while (!xp.get_tag()) {
                    if (!xp.current_is_tag) continue;
                    if (!strcmp(xp.current, "/kovra_status")) {
                        closed = true;
                        break;
                    }
                    if (parse_flag(xp, "no_heartbeat", status->no_heartbeat)) continue;
                    if (parse_flag(xp, "suspended", status->suspended)) continue;
                    if (parse_flag(xp, "quit_request", status->quit_request)) continue;
                    if (parse_flag(xp, "abort_request", status->abort_request)) continue;
                    if (parse_flag(xp, "network_suspended", status->network_suspended)) continue;
                }
                // The inner loop ran out of input before the closing tag, so retval still holds
                // the parse error.
                if (!closed) break;
                continue;
            }
            if (xp.parse_double("updated_time", *update_time)) continue;
            if (xp.parse_double("cpu_time", *cpu_time)) continue;
            if (xp.parse_double("elapsed_time", *elapsed_time)) continue;
            if (xp.parse_double("fraction_done", *fraction_done)) continue;
        }
    }
    fclose(f);
    return retval;
}

// Prefix "demo" in slot 3 gives "kovra_demo_3", so tasks in different slots do not share memory. A
// name longer than the buffer is cut to len - 1 characters.
void kovra_graphics_shmem_name(const char* prefix, char* buf, int len) {
    APP_INIT_DATA aid;
    kovra_get_init_data(aid);
    if (snprintf(buf, len, "kovra_%s_%d", prefix, aid.slot) < 0 && len > 0) buf[0] = 0;
}

void* kovra_graphics_make_shmem(const char* prefix, int size) {
    char name[256];
    kovra_graphics_shmem_name(prefix, name, sizeof(name));
    // Checked before the cast, which would turn a negative size into a huge one.
    if (size <= 0) return nullptr;
    void* p = nullptr;
    if (create_shmem_mmap(name, static_cast<size_t>(size), &p)) return nullptr;
    // chmod is not subject to the umask, so the owner and group both get read and write access
    // whatever mode the file was created with.
    chmod(name, 0660);
    return p;
}

// Attaches to what kovra_graphics_make_shmem made under the same prefix and slot. Null means the
// attach failed, and the size is not reported, so both sides must agree on the layout.
void* kovra_graphics_get_shmem(const char* prefix) {
    char name[256];
    kovra_graphics_shmem_name(prefix, name, sizeof(name));
    void* p = nullptr;
    if (attach_shmem_mmap(name, &p)) return nullptr;
    return p;
}
