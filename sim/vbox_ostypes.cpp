/*
 * Keeps a fixed table of guest OS types and answers from it whether an id is known, how it is
 * described and what the full listing looks like. Lookups by id share one linear search that
 * ignores case. The listing walks the table in order and derives family and bitness from the
 * spelling of the id, so a new type needs a row here and perhaps a change to the family rules.
 */
#include "vbox_ostypes.h"

#include "vbox_text.h"

namespace vboxsim {

namespace {

struct OsType {
    const char* id;
    const char* description;
};

// Row order is listing order. A 64-bit type must have an id ending in "_64", as there is no
// separate flag, and ids must differ by more than letter case because the search returns the first
// match.
const OsType kTypes[] = {
    {"Other", "Other/Unknown"},
    {"Other_64", "Other/Unknown (64-bit)"},
    {"DOS", "DOS"},
    {"Windows31", "Windows 3.1"},
    {"Windows95", "Windows 95"},
    {"Windows98", "Windows 98"},
    {"WindowsMe", "Windows ME"},
    {"WindowsNT4", "Windows NT 4"},
    {"Windows2000", "Windows 2000"},
    {"WindowsXP", "Windows XP (32-bit)"},
    {"WindowsXP_64", "Windows XP (64-bit)"},
    {"Windows2003", "Windows 2003 (32-bit)"},
    {"Windows2003_64", "Windows 2003 (64-bit)"},
    {"WindowsVista", "Windows Vista (32-bit)"},
    {"WindowsVista_64", "Windows Vista (64-bit)"},
    {"Windows2008", "Windows 2008 (32-bit)"},
    {"Windows2008_64", "Windows 2008 (64-bit)"},
    {"Windows7", "Windows 7 (32-bit)"},
    {"Windows7_64", "Windows 7 (64-bit)"},
    {"Windows8", "Windows 8 (32-bit)"},
    {"Windows8_64", "Windows 8 (64-bit)"},
    {"Windows81", "Windows 8.1 (32-bit)"},
    {"Windows81_64", "Windows 8.1 (64-bit)"},
    {"Windows10", "Windows 10 (32-bit)"},
    {"Windows10_64", "Windows 10 (64-bit)"},
    {"Linux22", "Linux 2.2"},
    {"Linux24", "Linux 2.4 (32-bit)"},
    {"Linux24_64", "Linux 2.4 (64-bit)"},
    {"Linux26", "Linux 2.6 / 3.x / 4.x (32-bit)"},
    {"Linux26_64", "Linux 2.6 / 3.x / 4.x (64-bit)"},
    {"ArchLinux", "Arch Linux (32-bit)"},
    {"ArchLinux_64", "Arch Linux (64-bit)"},
    {"Debian", "Debian (32-bit)"},
    {"Debian_64", "Debian (64-bit)"},
    {"Fedora", "Fedora (32-bit)"},
    {"Fedora_64", "Fedora (64-bit)"},
    {"Gentoo", "Gentoo (32-bit)"},
    {"Gentoo_64", "Gentoo (64-bit)"},
    {"Mandriva", "Mandriva (32-bit)"},
    {"Mandriva_64", "Mandriva (64-bit)"},
    {"RedHat", "Red Hat (32-bit)"},
    {"RedHat_64", "Red Hat (64-bit)"},
    {"OpenSUSE", "openSUSE (32-bit)"},
    {"OpenSUSE_64", "openSUSE (64-bit)"},
    {"Oracle", "Oracle (32-bit)"},
    {"Oracle_64", "Oracle (64-bit)"},
    {"Turbolinux", "Turbolinux (32-bit)"},
    {"Turbolinux_64", "Turbolinux (64-bit)"},
    {"Ubuntu", "Ubuntu (32-bit)"},
    {"Ubuntu_64", "Ubuntu (64-bit)"},
    {"Xandros", "Xandros (32-bit)"},
    {"Xandros_64", "Xandros (64-bit)"},
    {"Linux", "Other Linux (32-bit)"},
    {"Linux_64", "Other Linux (64-bit)"},
    {"Solaris", "Oracle Solaris 10 5/09 and earlier (32-bit)"},
    {"Solaris_64", "Oracle Solaris 10 5/09 and earlier (64-bit)"},
    {"FreeBSD", "FreeBSD (32-bit)"},
    {"FreeBSD_64", "FreeBSD (64-bit)"},
    {"OpenBSD", "OpenBSD (32-bit)"},
    {"OpenBSD_64", "OpenBSD (64-bit)"},
    {"NetBSD", "NetBSD (32-bit)"},
    {"NetBSD_64", "NetBSD (64-bit)"},
    {"OS2", "Other OS/2"},
    {"MacOS", "Mac OS X (32-bit)"},
    {"MacOS_64", "Mac OS X (64-bit)"},
    {"L4", "L4"},
    {"QNX", "QNX"},
    {"JRockitVE", "JRockitVE"},
};

// Both sides are lowered, so "windowsxp_64" finds "WindowsXP_64", but the whole id must match:
// "Windows" finds nothing. The result points into the static table and stays valid while the
// program runs.
const OsType* find(const std::string& id) {
    std::string want = lower(id);
    for (const auto& t : kTypes)
        if (lower(t.id) == want) return &t;
    return nullptr;
}

}  // namespace

bool is_known_ostype(const std::string& id) { return find(id) != nullptr; }

std::string ostype_listing() {
    std::string out;
    for (const auto& t : kTypes) {
        std::string id = t.id;
        // The length is tested first because size() - 3 would wrap around for a two-character id
        // such as "L4", and compare would then throw.
        bool is_64 = id.size() > 3 && id.compare(id.size() - 3, 3, "_64") == 0;
        std::string family = "Other";
        // The first matching rule wins. "BSD" is searched anywhere since it ends ids such as
        // "FreeBSD". Whatever is not excluded by name in the last branch counts as Linux, so a new
        // type outside these families must be added to that exclusion list.
        if (starts_with(id, "Windows")) family = "Windows";
        else if (id.find("BSD") != std::string::npos) family = "BSD";
        else if (starts_with(id, "Solaris")) family = "Solaris";
        else if (starts_with(id, "MacOS")) family = "MacOS";
        else if (id != "Other" && id != "Other_64" && id != "DOS" && id != "OS2" && id != "L4" && id != "QNX" &&
                 id != "JRockitVE")
            family = "Linux";
        out += "ID:          " + id + "\n";
        out += "Description: " + std::string(t.description) + "\n";
        out += "Family ID:   " + family + "\n";
        out += "Family Desc: " + family + "\n";
        out += std::string("64 bit:      ") + (is_64 ? "true" : "false") + "\n\n";
    }
    return out;
}

// An unknown id comes back in the caller's own spelling, so the result does not show whether the
// lookup succeeded; is_known_ostype does.
std::string ostype_description(const std::string& id) {
    const OsType* t = find(id);
    return t ? t->description : id;
}

}  // namespace vboxsim
