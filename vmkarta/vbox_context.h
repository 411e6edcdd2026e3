// What connects the running VM with its surroundings: the guest's context
// through the floppy channel, the user's CPU and network limits, and the
// addresses of the guest's web page and remote desktop announced to the client.
#ifndef VMKARTA_VBOX_CONTEXT_H
#define VMKARTA_VBOX_CONTEXT_H

#include "vbox_common.h"

struct APP_INIT_DATA;

// With FloppyIO enabled, writes the account variables (CERN format) or the
// task file "init_data.xml" into the floppy image for the guest.
void set_floppy_image(APP_INIT_DATA& aid, VBOX_VM& vm);
// Applies the preferences' CPU limit and the smaller non-zero network limit to the VM.
void set_throttles(APP_INIT_DATA& aid, VBOX_VM& vm);
// Announces "http://localhost:<pf_host_port>" unless the port is 0 or the
// task ships its own "graphics_app".
void report_web_graphics_url(VBOX_VM& vm);
// Announces "localhost:<remote_desktop_port>" unless the port is 0.
void report_remote_desktop_info(VBOX_VM& vm);

#endif
