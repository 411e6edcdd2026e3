// vmkarta's version, as the banner, "--version" and the release's file name
// give it.
#ifndef VMKARTA_DRIVER_VERSION_H
#define VMKARTA_DRIVER_VERSION_H

constexpr const char* VMKARTA_VERSION = "7.5.26165";

#endif
