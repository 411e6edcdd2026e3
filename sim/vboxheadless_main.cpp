// The stand-in's VM front end, started by its "startvm".
#include "vbox_vm_process.h"

int main(int argc, char** argv) { return vboxsim::vm_process_main(argc, argv); }
