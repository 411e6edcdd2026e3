#include "write_failures.h"

#include <mutex>
#include <set>

namespace {

// The names whose last write failed. Writers run on the worker thread and
// on the runtime's timer thread.
std::mutex failed_mutex;
std::set<std::string>& failed_names() {
    static std::set<std::string> names;
    return names;
}

}  // namespace

bool is_first_write_failure(const std::string& name) {
    std::lock_guard<std::mutex> guard(failed_mutex);
    return failed_names().insert(name).second;
}

bool is_write_after_failure(const std::string& name) {
    std::lock_guard<std::mutex> guard(failed_mutex);
    return failed_names().erase(name) != 0;
}
