// The volunteer's limits from the preferences, applied to the VM.
#ifndef VMKARTA_DRIVER_USER_LIMITS_H
#define VMKARTA_DRIVER_USER_LIMITS_H

#include "vm/control.h"

struct APP_INIT_DATA;

// Applies the preferences' CPU limit and the smaller non-zero network limit to the VM.
void set_throttles(APP_INIT_DATA& aid, VBOX_VM& vm);

#endif
