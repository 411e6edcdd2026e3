// Trickle messages both ways, upload requests and their statuses, the web
// graphics and remote-desktop addresses, the network handshake and counts,
// and the resolution of a slot file's logical name. The program's calls write
// files and raise flags; the timer thread announces them to the client.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_numbers.h"
#include "filesys.h"
#include "kovra_api.h"
#include "runtime_state.h"
#include "shmem.h"
#include "tag_helpers.h"
#include "timer_thread.h"
#include "url.h"

using namespace kovra_runtime;

// Passes messages between the running program and the client through slot files, shared flags and
// message channels. Outgoing calls leave a file or a stored address and then raise a flag;
// send_trickle_up_notices and send_addresses lower it only once the channel has taken the message,
// so a refused one is tried again. Incoming messages go through handle_trickle_down_msg, which
// raises have_trickle_down for kovra_receive_trickle_down or loads status files into the list that
// kovra_upload_status searches. Mutexes guard that list and the addresses.
#define TRICKLE_UP_FILE "trickle_up.xml"
#define UPLOAD_REQUEST_PREFIX "kovra_ufr_"
#define UPLOAD_STATUS_PREFIX "kovra_ufs_"

// Opening with wb empties the file, so a message still lying there is replaced. A null variety is
// written as an empty element and a null text adds nothing after it.
int kovra_send_trickle_up(const char* variety, const char* text) {
    FILE* f = kovra_fopen(TRICKLE_UP_FILE, "wb");
    if (!f) return ERR_FOPEN;
    fprintf(f, "<variety>%s</variety>\n", variety ? variety : "");
    size_t n = text ? strlen(text) : 0;
    if (n && fwrite(text, 1, n, f) != n) {
        fclose(f);
        return ERR_WRITE;
    }
    fclose(f);
    // Raised after fclose, so that this message is complete before its flag asks for a notice.
    have_new_trickle_up = true;
    return 0;
}

int kovra_receive_trickle_down(char* buf, int len) {
    handle_trickle_downs = true;
    // Lowered before the scan, so that an announcement arriving during the
    // scan keeps the next call looking.
    if (!have_trickle_down.exchange(false)) return 0;
    char path[1024];
    relative_to_absolute("", path);
    DirScanner dirscan(path);
    std::string name;
    while (dirscan.scan(name)) {
        if (name.find("trickle_down") == std::string::npos) continue;
        if (len > 0) copy_cut(buf, name.c_str(), static_cast<size_t>(len));
        // The directory may hold more files, so the flag goes up again and only a scan without a
        // match leaves it down. The file itself stays, and the next call can return it again until
        // the caller removes it.
        have_trickle_down = true;
        return 1;
    }
    return 0;
}

void kovra_runtime::send_trickle_up_notices() {
    bool trickle = have_new_trickle_up;
    bool upload = have_new_upload_file;
    if (!trickle && !upload) return;
    char msg[MSG_CHANNEL_SIZE] = "";
    if (trickle) strcat(msg, "<have_new_trickle_up/>\n");
    if (upload) strcat(msg, "<have_new_upload_file/>\n");
    if (!app_client_shm->block->trickle_up_out.send_msg(msg)) return;  // again next second
    // Only what was announced is cleared; a flag raised meanwhile waits for the next notice.
    if (trickle) have_new_trickle_up = false;
    if (upload) have_new_upload_file = false;
}

void kovra_runtime::handle_trickle_down_msg(const char* msg) {
    if (strstr(msg, "<have_trickle_down/>")) have_trickle_down = true;
    if (strstr(msg, "<upload_file_status/>")) handle_upload_file_status();
}

// The integer after "<status>" in line, if it converts.
static bool parse_upload_status(const char* line, int& status) {
    const char* p = strstr(line, "<status>");
    if (!p) return false;
    p += strlen("<status>");
    char* end;
    errno = 0;
    // Base 0 also takes hex and octal, so 010 is read as 8. Conversion stops at the closing tag,
    // which is no error. errno is cleared first because strtol sets it only on failure.
    long x = strtol(p, &end, 0);
    if (errno || end == p || x < INT_MIN || x > INT_MAX) return false;
    status = static_cast<int>(x);
    return true;
}

void kovra_runtime::handle_upload_file_status() {
    char prefix[256];
    char path[1024];
    relative_to_absolute("", path);
    DirScanner dirscan(path);
    std::string entry;
    size_t prefix_len = strlen(UPLOAD_STATUS_PREFIX);
    while (dirscan.scan(entry)) {
        char name[256];
        copy_cut(name, entry.c_str(), sizeof(name));
        if (strncmp(name, UPLOAD_STATUS_PREFIX, prefix_len)) continue;
        FILE* f = kovra_fopen(name, "r");
        if (!f) {
            fprintf(stderr, "%s handle_file_upload_status: can't open %s\n",
                    kovra_msg_prefix(prefix, sizeof(prefix)), name);
            continue;
        }
        char line[256];
        bool have_line = fgets(line, sizeof(line), f) != nullptr;
        fclose(f);
        int status;
        if (have_line && parse_upload_status(line, status)) {
            std::lock_guard<std::mutex> guard(upload_status_mutex);
            // Skipping the ten characters of the prefix turns kovra_ufs_out.dat into out.dat, the
            // name kovra_upload_status is asked for.
            upload_file_status.push_back(UPLOAD_FILE_STATUS{name + prefix_len, status});
            continue;
        }
        if (have_line) line[strcspn(line, "\n")] = 0;
        fprintf(stderr, "%s handle_upload_file_status: can't parse %s\n",
                kovra_msg_prefix(prefix, sizeof(prefix)), have_line ? line : name);
    }
}

int kovra_upload_file(std::string& name) {
    std::string physical;
    int retval = kovra_resolve_filename_s(name.c_str(), physical);
    if (retval) return retval;
    // The request is an empty file whose name carries the whole message: out.dat becomes
    // kovra_ufr_out.dat.
    std::string request = UPLOAD_REQUEST_PREFIX + name;
    FILE* f = kovra_fopen(request.c_str(), "w");
    if (!f) return ERR_FOPEN;
    fclose(f);
    have_new_upload_file = true;
    // The status comes back through the trickle-down channel, so this call raises the same flag as
    // kovra_receive_trickle_down.
    handle_trickle_downs = true;
    return 0;
}

int kovra_upload_status(std::string& name) {
    std::lock_guard<std::mutex> guard(upload_status_mutex);
    for (const UPLOAD_FILE_STATUS& s : upload_file_status) {
        if (s.name == name) return s.status;
    }
    return ERR_NOT_FOUND;
}

void kovra_web_graphics_url(const char* url) {
    if (standalone) return;
    std::lock_guard<std::mutex> guard(address_mutex);
    copy_cut(web_graphics_url, url, sizeof(web_graphics_url));
    send_web_graphics_url = true;
}

void kovra_remote_desktop_addr(const char* addr) {
    if (standalone) return;
    std::lock_guard<std::mutex> guard(address_mutex);
    copy_cut(remote_desktop_addr, addr, sizeof(remote_desktop_addr));
    send_remote_desktop_addr = true;
}

void kovra_runtime::send_addresses() {
    char msg[MSG_CHANNEL_SIZE];
    MSG_CHANNEL& channel = app_client_shm->block->address_out;
    // Held across both sending and lowering the flag: an address stored in between would otherwise
    // lose its flag and not be sent.
    std::lock_guard<std::mutex> guard(address_mutex);
    if (send_web_graphics_url) {
        snprintf(msg, sizeof(msg), "<web_graphics_url>%s</web_graphics_url>", web_graphics_url);
        if (channel.send_msg(msg)) send_web_graphics_url = false;
    }
    if (send_remote_desktop_addr) {
        snprintf(msg, sizeof(msg), "<remote_desktop_addr>%s</remote_desktop_addr>",
                 remote_desktop_addr);
        if (channel.send_msg(msg)) send_remote_desktop_addr = false;
    }
}

// The two flags end separately: kovra_network_done lowers want_network but leaves network_wait,
// the one kovra_network_poll reports.
void kovra_need_network() {
    want_network = true;
    network_wait = true;
}

int kovra_network_poll() {
    return network_wait ? 1 : 0;
}

void kovra_network_done() {
    want_network = false;
}

void kovra_network_usage(double sent, double received) {
    bytes_sent = sent;
    bytes_received = received;
}

// The first line of a logical file, up to 511 characters; false if it cannot
// be read, is not a regular file, or the name is a symbolic link (which points
// at the file itself).
static bool read_link_line(const char* name, char* line, int len) {
    if (is_symlink(name)) return false;
    // A FIFO or device in the file's place is no link and is never waited on.
    FILE* f = kovra_fopen_regular(name, nullptr);
    if (!f) return false;
    line[0] = 0;
    if (!fgets(line, len, f)) line[0] = 0;
    fclose(f);
    return true;
}

int kovra_resolve_filename(const char* name, char* buf, int len) {
    if (!name) return ERR_NULL;
    if (len <= 0) return 0;
    // The logical name goes in first, as the answer for a file that cannot be read or is a
    // symbolic link.
    copy_cut(buf, name, static_cast<size_t>(len));
    char line[512];
    if (read_link_line(name, line, sizeof(line))) parse_str(line, "<soft_link>", buf, len);
    return 0;
}

int kovra_resolve_filename_s(const char* name, std::string& out) {
    if (!name) return ERR_NULL;
    out = name;
    char line[512];
    if (read_link_line(name, line, sizeof(line))) parse_str(line, "<soft_link>", out);
    return 0;
}

// dir must have room for 1024 bytes, the limit passed to snprintf. A URL longer than 511
// characters is cut before it is escaped.
void url_to_project_dir(const char* url, char* dir) {
    char cut_url[512];
    copy_cut(cut_url, url, sizeof(cut_url));
    char escaped[512];
    escape_project_url(cut_url, escaped);
    snprintf(dir, 1024, "%s/%s", "projects", escaped);
}
