// Version comparison, for the client's version and VirtualBox's.
#include "vm/version_compare.h"

bool is_version_newer(const VERSION& version, int major, int minor, int release) {
    if (version.major != major) return version.major > major;
    if (version.minor != minor) return version.minor > minor;
    return version.release > release;
}
