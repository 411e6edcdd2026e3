// The VM control object's side of the floppy data channel.
#include "vm/control.h"

int VBOX_BASE::write_floppy(std::string& data) {
    if (!job.enable_floppyio || !floppy) return 1;
    floppy->send(data);
    return 0;
}
