// The VirtualBox release the stand-in answers as, and the language of the
// labels it translates. 5.2.44 in English unless the settings
//   profile VERSION[rREVISION]     (e.g. "profile 7.2.6")
//   language ru|auto|en
// choose otherwise (see README.md, "Version profiles and translated output").
#pragma once

#include <string>

namespace vboxsim {

class Faults;

struct Profile {
    int major = 0, minor = 0, build = 0;
    std::string revision;

    // "MAJOR.MINOR.BUILD".
    std::string version() const;
    // True when this release is `major`.`minor`.`build` or later.
    bool at_least(int major, int minor, int build) const;
    // "API version:" of "list systemproperties", e.g. "7_1".
    std::string api_version() const;
    // The extension pack's name: "Oracle VirtualBox Extension Pack" from 7.1 on.
    std::string extpack_name() const;
    // The pack's remote-desktop module: "VBoxVRDP", empty from 7.2.6 on
    // (the server is part of VirtualBox itself).
    std::string vrde_module() const;
    // The result name in the VM log's "Power up failed (..., rc=NAME (0X80004005))":
    // "E_FAIL" before 7.0, "NS_ERROR_FAILURE" from 7.0 on.
    std::string power_up_failure_name() const;
    // The first line of the banner without "-q": "Oracle VM VirtualBox ..." before 7.1.
    std::string banner_product() const;
};

// Parses "MAJOR.MINOR.BUILD" with an optional "rREVISION"; false on anything else.
bool parse_profile(const std::string& text, Profile& profile);

// The profile the settings choose; the default one (vbox_version.h) when
// none, or an unreadable one, is set.
Profile profile_of(const Faults& faults);

// The text of a "profile" setting that does not read as a version; empty when none.
std::string bad_profile_setting(const Faults& faults);

// True when VBoxManage translates its labels in this invocation: from 7.0
// on, with "language ru" always (a per-user helper that kept a Russian
// locale), with "language auto" when the invocation's locale environment
// asks for Russian.
bool translated_output(const Faults& faults);

// `english` or, when translated_output, `russian`.
std::string label(const Faults& faults, const char* english, const char* russian);

}  // namespace vboxsim
