// The task file "init_data.xml": what the client tells a task before starting
// it (who it runs for, where things are, its limits, share and preferences,
// the host and proxy descriptions), with its reader and its writer.
#pragma once

#include <cstdio>

#include "hostinfo.h"
#include "prefs.h"
#include "proxy_info.h"

struct APP_INIT_DATA {
    int major_version;               // version of the client
    int minor_version;
    int release;
    int app_version;
    char app_name[256];
    char symstore[256];
    char acct_mgr_url[256];
    char* project_preferences;       // owned heap text (malloc), or null
    int userid;
    int teamid;
    int hostid;
    char user_name[256];
    char team_name[256];
    char project_dir[256];
    char kovra_dir[256];             // the client's data directory
    char wu_name[256];
    char result_name[256];
    char authenticator[256];
    int slot;
    int client_pid;                  // 0 when not given
    double user_total_credit;
    double user_expavg_credit;
    double host_total_credit;
    double host_expavg_credit;
    double resource_share_fraction;
    HOST_INFO host_info;
    PROXY_INFO proxy_info;
    GLOBAL_PREFS global_preferences;
    double starting_elapsed_time;    // elapsed time of earlier runs, seconds
    bool using_sandbox;
    bool vm_extensions_disabled;
    double rsc_fpops_est;
    double rsc_fpops_bound;
    double rsc_memory_bound;         // bytes
    double rsc_disk_bound;           // bytes
    double computation_deadline;
    double fraction_done_start;
    double fraction_done_end;
    char gpu_type[64];
    int gpu_device_num;
    int gpu_opencl_dev_index;
    double gpu_usage;
    double ncpus;
    bool vbox_window;
    double checkpoint_period;        // seconds
    int shm_key;                     // System V key; -1 means the mapped file
    double wu_cpu_time;              // CPU time of earlier runs, seconds

    // No project preferences; every other field as after clear().
    APP_INIT_DATA();
    // A copy with its own duplicate of the project preferences.
    APP_INIT_DATA(const APP_INIT_DATA& a);
    // Copies everything, duplicating the project preferences and releasing the
    // old ones; assigning a record to itself changes nothing.
    APP_INIT_DATA& operator=(const APP_INIT_DATA& a);
    // Releases the project preferences.
    ~APP_INIT_DATA();
    // Every field to its default (fraction_done_end 0); does not release
    // project_preferences, so callers release it first.
    void clear();

private:
    // Copies every field but project_preferences.
    void copy_fields(const APP_INIT_DATA& a);
};

// Writes the record as the task file to `f`; 0.
int write_init_data_file(FILE* f, APP_INIT_DATA& ai);
// Reads the task file from `f` into the record: 0, -112 for a missing start or
// end tag, or the code of the nested preferences reader. On error the record
// keeps what was read so far.
int parse_init_data_file(FILE* f, APP_INIT_DATA& ai);
