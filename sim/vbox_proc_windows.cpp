#include <windows.h>
#include <tlhelp32.h>

#include "vbox_proc.h"
#include "vbox_wide.h"

namespace vboxsim {

namespace {

using NtProcessFn = LONG(NTAPI*)(HANDLE);

// Suspends (true) or resumes every thread of the process at once, as
// SIGSTOP and SIGCONT do.
void suspend_process(HANDLE h, bool suspend) {
    auto fn = reinterpret_cast<NtProcessFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), suspend ? "NtSuspendProcess" : "NtResumeProcess")));
    if (fn) fn(h);
}

// Delivers sig to the process behind h (whose id is pid).
void deliver(HANDLE h, int pid, int sig) {
    if (sig == SIGKILL) {
        TerminateProcess(h, kKilledStatus);
    } else if (sig == SIGSTOP || sig == SIGCONT) {
        suspend_process(h, sig == SIGSTOP);
    } else {
        // The VM process waits for its events; a process without one (a
        // guest) ends as the signal's default action would end it.
        HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, signal_event_name(pid, sig).c_str());
        if (e) {
            SetEvent(e);
            CloseHandle(e);
        } else {
            TerminateProcess(h, 128 + sig);
        }
    }
}

HANDLE open_for_signals(int pid) {
    return OpenProcess(PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME | PROCESS_QUERY_LIMITED_INFORMATION |
                           SYNCHRONIZE,
                       FALSE, static_cast<DWORD>(pid));
}

// Sends sig to every process of the guest's job; false when there is no such job.
bool signal_job(int guest_pgid, int sig) {
    HANDLE job = OpenJobObjectW(JOB_OBJECT_TERMINATE | JOB_OBJECT_QUERY, FALSE, guest_job_name(guest_pgid).c_str());
    if (!job) return false;
    if (sig == SIGKILL) {
        TerminateJobObject(job, kKilledStatus);
    } else {
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST list;
            ULONG_PTR more[255];
        } ids = {};
        ids.list.NumberOfAssignedProcesses = 256;
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
            for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
                int pid = static_cast<int>(ids.list.ProcessIdList[i]);
                HANDLE h = open_for_signals(pid);
                if (!h) continue;
                deliver(h, pid, sig);
                CloseHandle(h);
            }
        }
    }
    CloseHandle(job);
    return true;
}

}  // namespace

unsigned long long process_start_ticks(int pid) {
    if (pid <= 0) return 0;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return 0;
    DWORD code = 0;
    FILETIME created = {}, exited, kernel, user;
    bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    bool timed = GetProcessTimes(h, &created, &exited, &kernel, &user);
    CloseHandle(h);
    if (!running) return 0;
    unsigned long long t = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // A running process whose start cannot be read still runs: 1 stands for "some start".
    return timed && t != 0 ? t : 1;
}

void signal_vm(int vm_pid, unsigned long long vm_start, int guest_pgid, unsigned long long guest_start,
               int sig) {
    signal_process(vm_pid, vm_start, sig);
    if (guest_pgid > 0 && !signal_job(guest_pgid, sig)) signal_process(guest_pgid, guest_start, sig);
}

void signal_process(int pid, unsigned long long start, int sig) {
    if (pid <= 0 || !process_alive(pid, start)) return;
    HANDLE h = open_for_signals(pid);
    if (!h) return;
    deliver(h, pid, sig);
    CloseHandle(h);
}

void kill_self() {
    TerminateProcess(GetCurrentProcess(), kKilledStatus);
    ExitProcess(kKilledStatus);
}

int parent_pid() {
    DWORD self = GetCurrentProcessId();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    int parent = 0;
    for (bool ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ProcessID == self) parent = static_cast<int>(e.th32ParentProcessID);
    CloseHandle(snap);
    return parent;
}

void wait_forever() {
    for (;;) Sleep(INFINITE);
}

void kill_guest_group(int guest_pgid, unsigned long long guest_start) {
    if (guest_pgid <= 0) return;
    // The job outlives its first process while others of the guest run in it.
    if (!signal_job(guest_pgid, SIGKILL)) signal_process(guest_pgid, guest_start, SIGKILL);
}

}  // namespace vboxsim
