// The labels VM control looks for in what `VBoxManage` prints. From
// VirtualBox 7.0 the tool translates its output to the user's locale. Every
// VBoxManage is started with a C locale, but VirtualBox's per-user helper
// process may keep the locale it started with and still translate, so each
// label is read in English and in the translation VirtualBox ships (Russian).
#ifndef VMKARTA_VM_OUTPUT_LABELS_H
#define VMKARTA_VM_OUTPUT_LABELS_H

#include <cstddef>
#include <string>

// One label in every language it is read in; a null entry ends the list.
struct VBOX_LABEL {
    const char* forms[3];
};

// "list hostinfo": the processor count, present when VirtualBox answered.
extern const VBOX_LABEL PROCESSOR_COUNT_LABEL;
// "list systemproperties": the guest additions image.
extern const VBOX_LABEL GUEST_ADDITIONS_ISO_LABEL;
// "list bridgedifs": an interface's name, first line of its block.
extern const VBOX_LABEL INTERFACE_NAME_LABEL;
// "list systemproperties": the limits on a guest's processors and memory.
// Read in English only: their Russian forms are not known here.
extern const VBOX_LABEL MIN_GUEST_CPUS_LABEL;
extern const VBOX_LABEL MAX_GUEST_CPUS_LABEL;
extern const VBOX_LABEL MIN_GUEST_RAM_LABEL;
extern const VBOX_LABEL MAX_GUEST_RAM_LABEL;

// Where a label was found: its position and the length of the form found.
struct VBOX_LABEL_AT {
    size_t pos = std::string::npos;  // npos when no form was found
    size_t length = 0;
};

// The earliest occurrence in `output` of any form of `label`. With
// `whole_word`, a form counts only where it is not the tail of a longer word
// (so that "VBoxNetworkName:" is no "Name:").
VBOX_LABEL_AT find_label(const std::string& output, const VBOX_LABEL& label, bool whole_word);

// The text after the first `label` up to the next newline, white space
// stripped, into `value`; false (and `value` untouched) when no form is found.
bool value_after_label(const std::string& output, const VBOX_LABEL& label, bool whole_word,
                       std::string& value);

#endif
