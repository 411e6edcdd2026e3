// Reading and writing the registry ("VirtualBox.xml") and the VM settings
// files ("<name>.vbox") of the stand-in.
#pragma once

#include <string>

#include "vbox_model.h"
#include "vbox_xml.h"

namespace vboxsim {

// The registry document.
std::string registry_to_xml(const Registry& reg);
// Parses a registry document; false with a reason on malformed input.
bool registry_from_xml(const std::string& text, Registry& reg, std::string& error);
// A VM's settings file, with the media it uses in its own media registry.
std::string machine_to_settings_xml(const Machine& m, const Registry& reg);
// Parses a settings file into m and the media it lists; false with a reason.
bool machine_from_settings_xml(const std::string& text, Machine& m, std::vector<Medium>& media,
                               std::string& error);

}  // namespace vboxsim
