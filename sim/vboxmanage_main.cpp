// The VBoxManage stand-in that tests and the demo put first on the PATH.
#include "vbox_dispatch.h"

int main(int argc, char** argv) { return vboxsim::vboxmanage_main(argc, argv); }
