// VBoxManage's part of the hypervisor log dump.
#include "vbox_vboxmanage.h"

namespace vboxmanage {

void VBOX_VM::dump_hypervisor_status_reports() {
    // VBoxManage keeps no status reports beyond the logs the dump already shows.
}

}  // namespace vboxmanage
