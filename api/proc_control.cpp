// Process trees: the host's listing (process_listing.h) linked child to
// parent and marked for the client and the task, the sums over a tree and
// the walk through a process's descendants.

#include "proc_control.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "process_listing.h"

namespace {

PROC_CONTROL_SEAMS seams = {
    "/proc",
    "/Library/Application Support/KOVRA Data/Branding",
};

// The client's branding, read once per process: 0 for the plain client.
bool brand_known = false;
long brand_id = 0;

// Reads the file on the first call only. brand_known is set before the file is opened, so a
// missing file counts as the plain client and is not tried again until set_proc_control_seams
// clears the flag.
long branding_id() {
    if (!brand_known) {
        brand_known = true;
        brand_id = 0;
        FILE* f = fopen(seams.branding_path, "r");
        if (f) {
            if (fscanf(f, "BrandId=%ld\n", &brand_id) != 1) brand_id = 0;
            fclose(f);
        }
    }
    return brand_id;
}

// Names of the client's branded editions, by branding id 1 to 3.
const char* const brand_names[] = {"KovraLab", "ScienceShare", "HelpCompute"};

// Whether `word` occurs in `text`, ignoring the case of ASCII letters.
bool contains_ignoring_case(const char* text, const char* word) {
    size_t n = strlen(word);
    for (; *text; text++) {
        size_t i = 0;
        // The text's own terminator ends the comparison, so a word longer than the rest of the
        // text is not compared past it. The casts matter because tolower is undefined for negative
        // char values other than EOF.
        while (i < n && text[i] &&
               tolower(static_cast<unsigned char>(text[i])) == tolower(static_cast<unsigned char>(word[i]))) {
            i++;
        }
        if (i == n) return true;
    }
    return n == 0;
}

bool is_client_command(const char* command) {
    if (contains_ignoring_case(command, "kovra")) return true;
    if (contains_ignoring_case(command, "screensaverengine")) return true;
    long id = branding_id();
    // The range check keeps the index inside brand_names: id 2 looks for "ScienceShare", id 4
    // looks for nothing.
    if (id >= 1 && id <= 3 && contains_ignoring_case(command, brand_names[id - 1])) return true;
    return false;
}

// Appends each child before going deeper: if 10 is the parent of 11 and 13, and 11 of 12, a walk
// from 10 gives 11, 12, 13. The visited marks stay set, so another walk needs a freshly filled
// table.
void walk_descendants(PROC_TABLE& pt, int pid, std::vector<int>& out) {
    auto it = pt.find(pid);
    if (it == pt.end() || it->second.visited) return;
    it->second.visited = true;
    for (int child : it->second.children) {
        // A corrupt snapshot may link a process back to an ancestor; such a
        // child is already listed.
        auto c = pt.find(child);
        if (c == pt.end() || c->second.visited) continue;
        out.push_back(child);
        walk_descendants(pt, child, out);
    }
}

}  // namespace

PROCINFO::PROCINFO() { clear(); }

void PROCINFO::clear() {
    pid = 0;
    parent_pid = 0;
    virtual_size = 0;
    resident_size = 0;
    spare_1 = 0;
    page_ins = 0;
    user_cpu = 0;
    system_cpu = 0;
    is_client_process = false;
    skip_in_totals = false;
    command[0] = 0;
    visited = false;
    spare_2 = 0;
    children.clear();
}

// Expects an empty table: entries already present would keep their old figures and have their
// children linked a second time.
int procinfo_setup(PROC_TABLE& pt) {
    branding_id();
    int retval = list_processes(seams.proc_dir, pt);
    if (retval) return retval;
    int self = getpid();
    for (auto& [pid, p] : pt) p.is_client_process = pid == self || is_client_command(p.command);
    find_children(pt);
    return 0;
}

// Only the pointers are copied, so the strings must stay valid while these seams are in force.
PROC_CONTROL_SEAMS set_proc_control_seams(const PROC_CONTROL_SEAMS& s) {
    PROC_CONTROL_SEAMS old = seams;
    seams = s;
    brand_known = false;
    return old;
}

void find_children(PROC_TABLE& pt) {
    for (auto& [pid, p] : pt) {
        auto parent = pt.find(p.parent_pid);
        // A process whose parent is not in the table stays unlinked, as the root of its own tree.
        if (parent != pt.end()) parent->second.children.push_back(pid);
    }
}

// Figures are added to what `total` already holds, so the caller sets its pid and leaves the sums
// at zero.
void procinfo_app(PROCINFO& total, const std::vector<int>* other_pids, PROC_TABLE& pt,
                  const char* command) {
    for (auto& [pid, p] : pt) {
        bool wanted = pid == total.pid;
        if (!wanted && other_pids) {
            for (int id : *other_pids) {
                if (id == pid) {
                    wanted = true;
                    break;
                }
            }
        }
        if (wanted) {
            total.user_cpu += p.user_cpu;
            total.system_cpu += p.system_cpu;
            // Sizes of the named processes add up, but add_child_totals only raises them to a
            // larger descendant's: 100 with a child of 300 becomes 300, with a child of 40 it
            // stays 100.
            total.virtual_size += p.virtual_size;
            total.resident_size += p.resident_size;
            p.is_client_process = true;
            p.visited = true;
            add_child_totals(total, pt, p);
        }
        // A name match by itself only marks the process, which keeps it out of procinfo_non_kovra;
        // its figures do not enter `total`.
        if (command && !strcmp(command, p.command)) p.is_client_process = true;
    }
}

void add_child_totals(PROCINFO& total, PROC_TABLE& pt, PROCINFO& entry) {
    for (int child_id : entry.children) {
        auto it = pt.find(child_id);
        if (it == pt.end()) continue;
        PROCINFO& child = it->second;
        if (child.visited) break;
        total.user_cpu += child.user_cpu;
        total.system_cpu += child.system_cpu;
        child.visited = true;
        if (child.virtual_size > total.virtual_size) total.virtual_size = child.virtual_size;
        if (child.resident_size > total.resident_size) total.resident_size = child.resident_size;
        child.is_client_process = true;
        add_child_totals(total, pt, child);
    }
}

// Call after procinfo_app on the same table, since the marks set there keep the task's processes
// out of this sum.
void procinfo_non_kovra(PROCINFO& total, PROC_TABLE& pt) {
    total.clear();
    for (auto& [pid, p] : pt) {
        if (p.is_client_process || p.skip_in_totals) continue;
        if (strstr(p.command, "VBoxSVC") || strstr(p.command, "VBoxXPCOMIPCD")) continue;
        total.user_cpu += p.user_cpu;
        total.system_cpu += p.system_cpu;
        total.virtual_size += p.virtual_size;
        total.resident_size += p.resident_size;
    }
}

double process_tree_cpu_time(int pid) {
    PROC_TABLE pt;
    if (procinfo_setup(pt)) return 0;
    PROCINFO total;
    total.pid = pid;
    procinfo_app(total, nullptr, pt, nullptr);
    // The listing puts user and system time together in user_cpu and leaves system_cpu at 0, so
    // nothing is counted twice.
    return total.user_cpu + total.system_cpu;
}

void get_descendants(int pid, std::vector<int>& out) {
    // Emptied before the listing is tried, so after a failure kill_descendants finds no stale ids
    // to signal.
    out.clear();
    PROC_TABLE pt;
    if (procinfo_setup(pt)) return;
    walk_descendants(pt, pid, out);
}

int process_priority_value(int level) {
    switch (level) {
    case 1: return 19;
    case 2: return 10;
    case 3: return 0;
    case 4: return -10;
    case 5: return -16;
    }
    return 0;
}
