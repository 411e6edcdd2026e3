// "VBoxSimGuest": a guest program for the stand-in's VM that needs no shell.
// A VM boots it from a disk image that is this program with its steps
// appended after the line "#VBOX_SIM_GUEST_STEPS"; it does the work that the
// shell guests of the tests do with their helpers (see sim/README.md, "A
// guest without a shell").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vbox_fs.h"
#include "vbox_proc.h"
#include "vbox_text.h"

namespace {

using vboxsim::strprintf;

// The line before the steps, spelled in two parts so that this program
// does not hold it whole: a program without steps has none.
const std::string kMarker = std::string("\n#VBOX_SIM_") + "GUEST_STEPS\n";

std::string env(const std::string& name) {
    const char* v = getenv(name.c_str());
    return v ? v : "";
}

// The shared folder's variable, spelled in two parts so that this program
// does not name it whole: the stand-in starts no guest that names it in a
// VM without a shared folder, and only steps that use the folder should.
std::string shared_dir() { return env(std::string("VBOX_SIM_") + "SHARED_DIR"); }

void say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// printf's %b: "\n", "\t", "\\" and "\0NNN" escapes.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == '\\') out += '\\';
        else out += std::string("\\") + c;
    }
    return out;
}

// One step's words, split at blanks, with double quotes grouping.
std::vector<std::string> words_of(const std::string& step) {
    std::vector<std::string> words;
    std::string w;
    bool in_word = false, quoted = false;
    for (char c : step) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(w);
            w.clear();
            in_word = false;
        } else {
            w += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(w);
    return words;
}

class Guest {
public:
    explicit Guest(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    int run() {
        for (const auto& line : lines_) {
            std::string rest = vboxsim::trim(line);
            if (rest.empty() || rest[0] == '#') continue;
            // "resumed? STEPS": the steps run only in a guest resumed from a saved state.
            if (vboxsim::starts_with(rest, "resumed? ")) {
                if (!resumed()) continue;
                rest = rest.substr(9);
            }
            for (const auto& step : vboxsim::split(rest, ';')) {
                std::vector<std::string> w = words_of(vboxsim::trim(step));
                if (w.empty()) continue;
                if (!perform(w)) return exit_status_;
            }
        }
        return 0;
    }

private:
    std::string var(const std::string& name) const {
        for (const auto& kv : vars_)
            if (kv.first == name) return kv.second;
        return env(name);
    }

    std::string arg(const std::vector<std::string>& w, size_t i) const { return i < w.size() ? w[i] : ""; }

    std::string joined(const std::vector<std::string>& w, size_t from) const {
        std::string s;
        for (size_t i = from; i < w.size(); ++i) s += (i > from ? " " : "") + w[i];
        return s;
    }

    // Runs one step; false when the guest ends here (exit_status_ set).
    bool perform(const std::vector<std::string>& w) {
        const std::string& cmd = w[0];
        if (cmd == "set") {
            vars_.push_back({arg(w, 1), joined(w, 2)});
        } else if (cmd == "echo") {
            say(joined(w, 1));
        } else if (cmd == "burn") {
            volatile unsigned long i = 0;
            while (i < 150000000UL) i = i + 1;
        } else if (cmd == "sleep") {
            sleep_seconds(atof(arg(w, 1).c_str()));
        } else if (cmd == "drop") {
            drop(arg(w, 1), unescape(joined(w, 2)));
        } else if (cmd == "drop_head") {
            drop(arg(w, 1), vboxsim::read_head(env(arg(w, 3)), static_cast<size_t>(atol(arg(w, 2).c_str()))));
        } else if (cmd == "append") {
            vboxsim::append_file(env(arg(w, 1)), unescape(joined(w, 2)));
        } else if (cmd == "ticker") {
            ticker(atol(arg(w, 1).c_str()));
        } else if (cmd == "resumed") {
            resumed();
        } else if (cmd == "until_gate") {
            std::string gate = var("E2E_GATES") + "/gate." + arg(w, 1);
            await("the gate " + arg(w, 1), [&] { return vboxsim::path_exists(gate); });
        } else if (cmd == "until_driver_says") {
            until_driver_says(joined(w, 1));
        } else if (cmd == "until_seen_running") {
            until_driver_says("VM state change detected. (old = 'poweroff', new = 'running')");
        } else if (cmd == "until_command") {
            std::string want;
            for (size_t i = 1; i < w.size(); ++i) want += "\t" + w[i];
            await("VBoxManage " + joined(w, 1), [&] {
                std::string text;
                return vboxsim::read_file(var("E2E_VHOME") + "/VBoxManage.invocations", text) &&
                       text.find(want) != std::string::npos;
            });
        } else if (cmd == "until_log_read") {
            relayed_mark();
            relayed_mark();
        } else if (cmd == "exit") {
            exit_status_ = atoi(arg(w, 1).c_str());
            return false;
        } else if (cmd == "die") {
            // Killed from outside, as "kill -KILL $$" of a shell guest.
            vboxsim::kill_self();
        } else {
            say("unknown step '" + cmd + "'");
        }
        return true;
    }

    // Waits at most 120 s; then says what it waited for and goes on.
    template <class F>
    void await(const std::string& what, F done) {
        for (int tries = 0; !done(); ++tries) {
            if (tries > 600) {
                say("gave up waiting for " + what);
                return;
            }
            sleep_seconds(0.2);
        }
    }

    // The driver now in charge (the last one that started in the slot) logged TEXT.
    bool driver_said(const std::string& text) {
        std::string log;
        if (!vboxsim::read_file(var("E2E_SLOT") + "/stderr.txt", log)) return false;
        std::vector<std::string> lines = vboxsim::split(log, '\n');
        std::string pid;
        for (const auto& l : lines) {
            // "YYYY-MM-DD HH:MM:SS (PID): vmkarta (...): starting"
            size_t open = l.find(" ("), close = l.find("): vmkarta (");
            if (open == 19 && close != std::string::npos && vboxsim::ends_with(l, "): starting"))
                pid = l.substr(open + 2, close - open - 2);
        }
        if (pid.empty()) return false;
        std::string tail = "(" + pid + "): " + text;
        for (auto l : lines) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (vboxsim::ends_with(l, tail)) return true;
        }
        return false;
    }

    void until_driver_says(const std::string& text) {
        await("the driver to say '" + text + "'", [&] { return driver_said(text); });
    }

    void relayed_mark() {
        ++marks_;
        say(strprintf("log read mark %d", marks_));
        until_driver_says(strprintf("Guest Log: log read mark %d", marks_));
    }

    void drop(const std::string& name, const std::string& text) {
        vboxsim::write_file_atomic(shared_dir() + "/" + name, text);
    }

    // True when the VM resumed a saved guest, whose count is then written to shared/resumed.
    bool resumed() {
        std::string count;
        if (env("VBOX_SIM_RESUMED") != "1" || !vboxsim::read_file(env("VBOX_SIM_GUEST_STATE"), count) ||
            count.empty())
            return false;
        count = vboxsim::trim(count);
        say("resumed at tick " + count);
        drop("resumed", count + "\n");
        return true;
    }

    // Counts seconds in the guest's memory up to limit, mirrored in shared/ticks.
    void ticker(long limit) {
        long n = 0;
        std::string saved;
        if (env("VBOX_SIM_RESUMED") == "1" && vboxsim::read_file(env("VBOX_SIM_GUEST_STATE"), saved) &&
            !vboxsim::trim(saved).empty())
            n = atol(saved.c_str());
        long base = n;
        auto from = std::chrono::steady_clock::now();
        while (n < limit) {
            sleep_seconds(0.25);
            double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
            long now = base + static_cast<long>(since + 0.5);
            if (now > limit) now = limit;
            if (now == n) continue;
            n = now;
            vboxsim::write_file_atomic(env("VBOX_SIM_GUEST_STATE"), strprintf("%ld\n", n));
            drop("ticks", strprintf("%ld\n", n));
        }
    }

    std::vector<std::string> lines_;
    std::vector<std::pair<std::string, std::string>> vars_;
    int exit_status_ = 0;
    int marks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string image;
    if (argc < 1 || !vboxsim::read_file(argv[0], image)) {
        fprintf(stderr, "VBoxSimGuest: cannot read its own image\n");
        return 1;
    }
    size_t at = image.rfind(kMarker);
    std::string steps = at == std::string::npos ? "" : image.substr(at + kMarker.size());
    for (auto& c : steps)
        if (c == '\r') c = '\n';
    return Guest(vboxsim::split(steps, '\n')).run();
}
