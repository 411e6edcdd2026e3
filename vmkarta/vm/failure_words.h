// VirtualBox's reason for a failed command, in words a volunteer can read:
// taken from the "VBoxManage: error:" lines the command printed, reworded
// where the form is known (a missing file, an OS type VirtualBox does not
// know, a refused port), else VirtualBox's own first error line.
#ifndef VMKARTA_VM_FAILURE_WORDS_H
#define VMKARTA_VM_FAILURE_WORDS_H

#include <string>

// The reason `output` gives, without a final period; "" when it holds no
// error line of VirtualBox's. The result code is not part of it.
std::string virtualbox_failure_words(const std::string& output);

#endif
