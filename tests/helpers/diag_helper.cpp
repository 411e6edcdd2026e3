// Runs diagnostics calls in a fresh process, one action per argument, in
// order; results go to the original standard output (saved before any
// redirection) as "name=value" lines.
//
//   init:<flags>      kovra_init_diagnostics          -> init=<result>
//   initraw:<flags>   diagnostics_init "stdout" "stderr" -> init=<result>
//   gfx:<flags>       kovra_init_graphics_diagnostics -> init=<result>
//   err:<text>        the text and a newline to standard error
//   out:<text>        the text and a newline to standard output (flushed)
//   trace:<text>      kovra_trace
//   info:<text>       kovra_info
//   max:<out>,<err>   diagnostics_set_max_file_sizes
//   cycle             diagnostics_cycle_logs          -> cycle=<result>
//   exitcode:<n>      set_signal_exit_code
//   ignore:<signal>   the signal ignored
//   install           kovra_install_signal_handlers
//   raise:<signal>    raise, then                     -> alive=1
//   catch:<signal>    kovra_catch_signal, then        -> alive=1
//   segv              a write to a page without access rights
//   pipe              a write to a pipe without reader -> write=<errno name>
//                     (POSIX hosts only)
//   tracethreads:<n>  n threads write 100 trace lines each while this thread
//                     cycles the logs, and once more after them
//                                                     -> cycle_failures=<count>
//   symstore:<text>   diagnostics_set_symstore
//   finish            diagnostics_finish
//   report            the module's state, one line per value

#include <errno.h>
#include <signal.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <sys/mman.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics.h"

namespace {

FILE* results;

void report() {
    fprintf(results, "initialized=%d\n", diagnostics_is_initialized() ? 1 : 0);
    fprintf(results, "flag_0x20=%d\n", diagnostics_is_flag_set(0x20) ? 1 : 0);
    fprintf(results, "kovra_dir=%s\n", diagnostics_get_kovra_dir());
    fprintf(results, "install_dir=%s\n", diagnostics_get_kovra_install_dir());
    fprintf(results, "symstore=%s\n", diagnostics_get_symstore());
    fprintf(results, "proxy_enabled=%d\n", diagnostics_is_proxy_enabled() ? 1 : 0);
    fprintf(results, "proxy=%s\n", diagnostics_get_proxy());
    fprintf(results, "aborted_via_gui=%d\n", diagnostics_is_aborted_via_gui() ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Lines end in "\n" alone, as the test and the logs have them.
    _setmode(STDOUT_FILENO, _O_BINARY);
    _setmode(STDERR_FILENO, _O_BINARY);
#endif
    results = fdopen(dup(STDOUT_FILENO), "w");
    setvbuf(results, nullptr, _IONBF, 0);
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        size_t colon = a.find(':');
        std::string cmd = a.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : a.substr(colon + 1);
        int n = atoi(arg.c_str());
        if (cmd == "init") {
            fprintf(results, "init=%d\n", kovra_init_diagnostics(static_cast<int>(strtol(arg.c_str(), nullptr, 0))));
        } else if (cmd == "initraw") {
            fprintf(results, "init=%d\n", diagnostics_init(static_cast<int>(strtol(arg.c_str(), nullptr, 0)), "stdout", "stderr"));
        } else if (cmd == "gfx") {
            fprintf(results, "init=%d\n", kovra_init_graphics_diagnostics(static_cast<int>(strtol(arg.c_str(), nullptr, 0))));
        } else if (cmd == "err") {
            fprintf(stderr, "%s\n", arg.c_str());
        } else if (cmd == "out") {
            fprintf(stdout, "%s\n", arg.c_str());
            fflush(stdout);
        } else if (cmd == "trace") {
            kovra_trace("%s", arg.c_str());
            fflush(stdout);
        } else if (cmd == "info") {
            kovra_info("%s", arg.c_str());
        } else if (cmd == "max") {
            int out_limit = 0, err_limit = 0;
            sscanf(arg.c_str(), "%d,%d", &out_limit, &err_limit);
            diagnostics_set_max_file_sizes(out_limit, err_limit);
        } else if (cmd == "cycle") {
            fprintf(results, "cycle=%d\n", diagnostics_cycle_logs());
        } else if (cmd == "exitcode") {
            set_signal_exit_code(n);
        } else if (cmd == "ignore") {
            signal(n, SIG_IGN);
        } else if (cmd == "install") {
            kovra_install_signal_handlers();
        } else if (cmd == "raise") {
            raise(n);
            fprintf(results, "alive=1\n");
        } else if (cmd == "catch") {
            kovra_catch_signal(n);
            fprintf(results, "alive=1\n");
        } else if (cmd == "segv") {
            // A page without access rights, so the fault is the hardware's.
#ifdef _WIN32
            void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
            if (!page) return 2;
#else
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (page == MAP_FAILED) return 2;
#endif
            *static_cast<volatile int*>(page) = 1;
#ifndef _WIN32
        } else if (cmd == "pipe") {
            int fds[2];
            if (pipe(fds)) return 2;
            close(fds[0]);
            ssize_t w = write(fds[1], "x", 1);
            fprintf(results, "write=%s\n", w < 0 && errno == EPIPE ? "EPIPE" : "other");
#endif
        } else if (cmd == "tracethreads") {
            std::atomic<int> running{n};
            std::vector<std::thread> threads;
            for (int t = 0; t < n; t++) {
                threads.emplace_back([t, &running] {
                    std::string text(80, static_cast<char>('a' + t));
                    for (int k = 0; k < 100; k++) kovra_trace("%s", text.c_str());
                    running--;
                });
            }
            int failures = 0;
            while (running > 0) {
                if (diagnostics_cycle_logs()) failures++;
            }
            for (auto& th : threads) th.join();
            if (diagnostics_cycle_logs()) failures++;
            fprintf(results, "cycle_failures=%d\n", failures);
        } else if (cmd == "symstore") {
            diagnostics_set_symstore(arg.c_str());
        } else if (cmd == "finish") {
            diagnostics_finish();
        } else if (cmd == "report") {
            report();
        } else {
            fprintf(results, "unknown=%s\n", cmd.c_str());
            return 2;
        }
    }
    return 0;
}
