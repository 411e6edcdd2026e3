// What the guest is handed once its VM is online: its context through the
// floppy channel, and the addresses of its web page and remote desktop
// announced to the client.
#ifndef VMKARTA_DRIVER_GUEST_CONTEXT_H
#define VMKARTA_DRIVER_GUEST_CONTEXT_H

#include "vm/control.h"

struct APP_INIT_DATA;
class DRIVER_CLIENT;

// With FloppyIO enabled, writes the account variables (CERN format) or the
// task file "init_data.xml" into the floppy image for the guest.
void set_floppy_image(APP_INIT_DATA& aid, VBOX_VM& vm);
// Announces "http://localhost:<pf_host_port>" unless the port is 0 or the
// task ships its own "graphics_app".
void report_web_graphics_url(VBOX_VM& vm, DRIVER_CLIENT& client);
// Announces "localhost:<remote_desktop_port>" unless the port is 0 or the VM log
// shows that VirtualBox could not start the remote-desktop server.
void report_remote_desktop_info(VBOX_VM& vm, DRIVER_CLIENT& client);

#endif
