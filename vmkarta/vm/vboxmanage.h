// The VM control object that drives VirtualBox through its `VBoxManage`
// command-line tool: every hypervisor operation composes argument lists
// (VBM_COMMAND, each value that is not this program's own text as a value)
// and runs them through vbm_popen.
#ifndef VMKARTA_VM_VBOXMANAGE_H
#define VMKARTA_VM_VBOXMANAGE_H

#include <string>

#include "vm/control.h"

namespace vboxmanage {

// The natpf1 rule text of `pf`: no rule name, TCP, the host address
// (loopback unless the rule is remote), the host port, no guest address and
// the guest port; how creation adds the rule and VirtualBox shows it after its name.
std::string forward_rule_text(const VBOX_PORT_FORWARD& pf);

// VirtualBox driven by `VBoxManage`; adds no fields to VBOX_BASE.
class VBOX_VM : public VBOX_BASE {
public:
    // As VBOX_BASE(surroundings).
    explicit VBOX_VM(const VM_SURROUNDINGS& surroundings);
    // Nothing beyond VBOX_BASE.
    ~VBOX_VM() override;

    // Per-user directory (the surroundings' VirtualBox home), what VirtualBox
    // can do from its version, and from one "list systemproperties" the guest
    // additions and the guest limits; 0 or the version query's code.
    int initialize() override;
    // Builds the VM: machine, devices, acceleration, storage, floppy, network group,
    // port forwards, remote desktop, shared folder; 0 or the failing step's code.
    int create_vm() override;
    // "registervm" of the settings file in the slot directory; 0 or the command's code.
    int register_vm() override;
    // Snapshots, bandwidth group, controllers, the VM and its media; 0, or
    // unregister_vm's code when the VM stays registered.
    int deregister_vm(bool delete_media) override;
    // "unregistervm vm_name --delete"; a removal that was killed, refused
    // without a code or reached its time limit is tried once more. 0 once
    // VirtualBox no longer knows the VM, else the last attempt's code (the
    // caller defers the task: a VM of the same name cannot be built now).
    int unregister_vm();
    // Removes the VM that still uses the disk image (by UUID), or closes the images; 0 or a code.
    int deregister_stale_vm() override;
    // "showvminfo --machinereadable" into the state flags; 0 or -148.
    int poll(bool log_state) override;
    // "startvm" and a wait of up to 46 seconds for the VM's process; 0, -182 or the command's code.
    int start() override;
    // "controlvm savestate" and a wait of up to 300 seconds; 0 or the kill's code.
    int stop() override;
    // "controlvm poweroff" and a wait of up to 300 seconds; 0 or the kill's code.
    int poweroff() override;
    // "controlvm pause"; 0 or the command's code.
    int pause() override;
    // "controlvm resume"; 0 or the command's code.
    int resume() override;
    // "snapshot take kovra_<seconds>" then clean-up of older snapshots; 0 or a code.
    int create_snapshot(double elapsed_time) override;
    // "snapshot list" and "snapshot delete" from the bottom line up; 0 or a code.
    int cleanup_snapshots(bool delete_active) override;
    // "snapshot restorecurrent"; 0 or the command's code.
    int restore_snapshot() override;
    // "showvminfo" of vm_base_name; 0, -161, -182 or the command's code.
    int is_registered() override;
    // The attachments and shared folders of the machine-readable listing; an
    // answer without the VM's "name" line is no judgement: true.
    bool is_vm_complete(const std::string& info) override;
    // "list hostinfo" answered with a processor count (English or translated) and a loaded kernel driver.
    bool is_system_ready(std::string& message) override;
    // "showhdinfo" of the disk image (and of the cache disk with ISO contextualisation).
    bool is_disk_image_registered() override;
    // "list extpacks" shows the extension pack under the name of this VirtualBox's pack
    // (either name while the version is unknown) with "VBoxVRDP".
    bool is_extpack_installed() override;
    // "Default Guest Additions ISO:" (or its translation) of "list systemproperties", when the file exists.
    int get_guest_additions(std::string& path) override;
    // First "Name:" (or its translation) of "list bridgedifs".
    int get_default_network_interface(std::string& iface) override;
    // Sum of the "TransmitBytes" device counters; 0 or the command's code.
    int get_vm_network_bytes_sent(double& bytes) override;
    // Sum of the "ReceiveBytes" device counters; 0 or the command's code.
    int get_vm_network_bytes_received(double& bytes) override;
    // "Process ID: " of the VM log into vm_pid; 0 or -161.
    int get_vm_process_id() override;
    // waitpid of vm_pid without waiting; 0.
    int get_vm_exit_code(unsigned long& code) override;
    // CPU time of the process tree at vm_pid, never decreasing.
    double get_vm_cpu_time() override;
    // "modifyvm --cableconnected1 on|off"; 0 or the command's code.
    int set_network_access(bool enabled) override;
    // "controlvm cpuexecutioncap"; 0 or the command's code.
    int set_cpu_usage(int percent) override;
    // Bandwidth group limit (or NIC speed on old VirtualBox); 0 or the command's code.
    int set_network_usage(int kilobytes) override;
    // Nice value 10 for vm_pid (nothing while it is 0).
    void lower_vm_process_priority() override;
    // Nice value 0 for vm_pid (nothing while it is 0).
    void reset_vm_process_priority() override;

    // "--version" into what that VirtualBox can do (its guest limits not yet
    // read), set only on success; the query's code.
    int get_version_information(VBOX_CAPABILITIES& capabilities);
};

}  // namespace vboxmanage

#endif
