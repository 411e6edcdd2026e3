// The VM process's ties to its host: the guest program it runs, the
// requests of "controlvm" it waits for, and its report to "startvm".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vboxsim {

// How a guest program ended: by a signal (its number), or with an exit status.
struct GuestEnd {
    bool signaled = false;
    int number = 0;
};

// The guest program, in a process group of its own that dies with the VM
// process; its output and errors come through one pipe.
class Guest {
public:
    Guest() = default;
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;
    ~Guest();

    // Starts program in dir with exactly env and an empty input; false when
    // it cannot be started.
    bool start(const std::string& program, const std::map<std::string, std::string>& env, const std::string& dir);
    // Started and not yet reaped.
    bool running() const { return pid_ > 0; }
    // The group's id (the first process's id); 0 when none was started.
    int group() const { return group_; }
    // The first process's start (see process_start_ticks).
    unsigned long long start_ticks() const { return start_; }
    // Appends what the guest printed so far to out; never waits.
    void read_output(std::string& out);
    // When the guest has ended: reaps it and tells how it ended; never waits.
    bool reap(GuestEnd& end);
    // Kills the group and, when it was started here, waits for the guest.
    void kill_and_reap();
    // Stops the group (SIGSTOP): a state save copies a still guest.
    void freeze();
    // Asks the group to end (SIGTERM), as the power button does.
    void ask_to_end();
    // Waits up to ms milliseconds for output of the guest or for one of the
    // requests (listen_for_requests); the requests that came, by number.
    std::vector<int> wait(int ms);

private:
    int pid_ = 0;
    int group_ = 0;
    unsigned long long start_ = 0;
    long long out_ = -1;
    void* job_ = nullptr;
};

// This process's environment, name to value.
std::map<std::string, std::string> environment();
// Makes the VM process receive the requests of "controlvm": SIGTERM (power
// off), SIGUSR1 (save the state) and SIGUSR2 (the power button); false when
// it cannot.
bool listen_for_requests();
// The channel of "--sim-notify-fd VALUE" to write the report on; -1 when none.
int open_report_channel(const std::string& value);
// Sends this process's output and errors to the end of path when "startvm"
// could not hand them over (Windows: it hands over no handles); else nothing.
void take_output(const std::string& path);
// Writes the report line to the channel and closes it.
void send_report(int channel, const std::string& text);

}  // namespace vboxsim
