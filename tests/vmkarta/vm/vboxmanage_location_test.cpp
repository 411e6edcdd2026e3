// Where VBoxManage.exe is looked for on Windows: VirtualBox's folder as the
// MSI installer's variable names it, then the older installers' variable,
// then the registry's InstallDir; the first that holds the program wins.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "vm/vboxmanage_location.h"

namespace {

// The files that exist in a case.
std::set<std::string> present;

bool exists(const std::string& path) { return present.count(path) > 0; }

TEST(VboxmanageInPlaces, TakesTheFirstPlaceThatHoldsIt) {
    const std::string msi = "C:\\Program Files\\Oracle\\VirtualBox\\";
    const std::string old = "D:\\VirtualBox";
    const std::string reg = "E:\\Apps\\VirtualBox\\";
    struct {
        const char* what;
        VBOXMANAGE_PLACES places;
        std::set<std::string> files;
        std::string found;
    } cases[] = {
        {"the MSI installer's folder, closing backslash and all", {msi, old, reg},
         {msi + "VBoxManage.exe", old + "\\VBoxManage.exe", reg + "VBoxManage.exe"},
         msi + "VBoxManage.exe"},
        {"a folder named without its closing backslash", {"", old, reg},
         {old + "\\VBoxManage.exe", reg + "VBoxManage.exe"}, old + "\\VBoxManage.exe"},
        {"a variable that names a folder without the program", {msi, old, reg},
         {reg + "VBoxManage.exe"}, reg + "VBoxManage.exe"},
        {"only the registry", {"", "", reg}, {reg + "VBoxManage.exe"}, reg + "VBoxManage.exe"},
        {"a folder written with forward slashes", {"C:/VirtualBox/", "", ""},
         {"C:/VirtualBox/VBoxManage.exe"}, "C:/VirtualBox/VBoxManage.exe"},
        {"nowhere: the PATH's turn", {msi, old, reg}, {}, ""},
        {"nothing set", {"", "", ""}, {"\\VBoxManage.exe", "VBoxManage.exe"}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        present = c.files;
        EXPECT_EQ(vboxmanage_in_places(c.places, exists), c.found);
    }
}

}  // namespace
