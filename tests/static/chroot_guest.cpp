// A guest for the VBoxManage stand-in that needs no shell and no shared
// libraries, for the test that runs vmkarta in an otherwise empty root. It
// reports progress, then drops the completion file "done" (status 0) in the
// shared folder, whole (written aside, then renamed), and idles until the VM
// is powered off.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Writes `text` to dir/name through dir/name.tmp; false on any failure.
bool write_whole(const std::string& dir, const char* name, const char* text) {
    std::string path = dir + "/" + name;
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f) return false;
    bool ok = fputs(text, f) >= 0;
    ok = fclose(f) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main() {
    const char* shared = getenv("VBOX_SIM_SHARED_DIR");
    if (!shared || !*shared) {
        fprintf(stderr, "chroot_guest: VBOX_SIM_SHARED_DIR is not set\n");
        return 1;
    }
    printf("chroot guest working\n");
    fflush(stdout);
    if (!write_whole(shared, "progress", "1.0\n")) {
        perror("chroot_guest: progress");
        return 1;
    }
    sleep(2);
    if (!write_whole(shared, "done", "0\n0\n")) {
        perror("chroot_guest: done");
        return 1;
    }
    printf("chroot guest done\n");
    fflush(stdout);
    sleep(120);
    return 0;
}
