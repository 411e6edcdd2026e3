/*
 * Turns a VirtualBox version string into a Profile whose methods pick version-dependent names, and
 * decides between English and Russian output. The built-in version is the starting point and a
 * "profile" setting can replace it. The language depends on that profile as well as on a
 * "language" setting. parse_profile assigns its result only once the whole text is accepted, and
 * profile_of relies on this to keep the built-in version.
 */
#include "vbox_profile.h"

#include <cstdlib>

#include "vbox_faults.h"
#include "vbox_text.h"
#include "vbox_version.h"

namespace vboxsim {

namespace {

// Build revisions of the releases tests usually pick; others get kOtherRevision.
struct KnownRelease {
    const char* version;
    const char* revision;
};
const KnownRelease kKnownReleases[] = {
    {"5.2.44", kRevision}, {"6.1.50", "161033"}, {"7.0.26", "168464"},
    {"7.1.12", "169651"},  {"7.2.6", "172322"},
};
const char* const kOtherRevision = "170000";

// Takes at most six digits, so the value fits an int. A seventh digit stays at i, where the
// caller's check for '.' or 'r' rejects it.
bool read_number(const std::string& text, size_t& i, int& value) {
    size_t start = i;
    long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6) v = v * 10 + (text[i++] - '0');
    if (i == start) return false;
    value = static_cast<int>(v);
    return true;
}

bool is_c_locale(const std::string& name) { return name == "C" || name == "POSIX"; }

// The language the invocation's environment asks for, the way gettext
// reads it: LANGUAGE first unless the locale is plain C, then the locale of
// messages (LC_ALL, LC_MESSAGES, LANG in that order).
std::string requested_language() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(name);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    // A plain C locale ends the search here, so LANGUAGE has no effect under it.
    if (locale.empty() || is_c_locale(locale)) return "";
    const char* language = getenv("LANGUAGE");
    if (language && *language) return split(language, ':')[0];
    return locale;
}

}  // namespace

std::string Profile::version() const { return strprintf("%d.%d.%d", major, minor, build); }

// A later part counts only when the earlier ones are equal: 7.0.26 is not at least 7.1.0, because
// minor 0 is below 1 and the build is never compared.
bool Profile::at_least(int ma, int mi, int b) const {
    if (major != ma) return major > ma;
    if (minor != mi) return minor > mi;
    return build >= b;
}

std::string Profile::api_version() const { return strprintf("%d_%d", major, minor); }

std::string Profile::extpack_name() const {
    return at_least(7, 1, 0) ? "Oracle VirtualBox Extension Pack" : "Oracle VM VirtualBox Extension Pack";
}

std::string Profile::vrde_module() const { return at_least(7, 2, 6) ? "" : "VBoxVRDP"; }

std::string Profile::power_up_failure_name() const { return at_least(7, 0, 0) ? "NS_ERROR_FAILURE" : "E_FAIL"; }

std::string Profile::banner_product() const {
    return at_least(7, 1, 0) ? "Oracle VirtualBox Command Line Management Interface"
                             : "Oracle VM VirtualBox Command Line Management Interface";
}

bool parse_profile(const std::string& text, Profile& profile) {
    std::string t = trim(text);
    Profile p;
    size_t i = 0;
    if (!read_number(t, i, p.major) || i >= t.size() || t[i++] != '.') return false;
    if (!read_number(t, i, p.minor) || i >= t.size() || t[i++] != '.') return false;
    if (!read_number(t, i, p.build)) return false;
    p.revision = kOtherRevision;
    for (const KnownRelease& k : kKnownReleases)
        if (p.version() == k.version) p.revision = k.revision;
    // An explicit suffix overrides the table, so "7.1.12r5" has revision "5". A bare "r" or a
    // non-digit after it is rejected.
    if (i < t.size()) {
        if (t[i++] != 'r' || i == t.size()) return false;
        p.revision = t.substr(i);
        for (char c : p.revision)
            if (c < '0' || c > '9') return false;
    }
    profile = p;
    return true;
}

Profile profile_of(const Faults& faults) {
    Profile p;
    parse_profile(std::string(kVersion) + "r" + kRevision, p);
    if (const FaultRule* r = faults.setting("profile")) parse_profile(r->rest, p);
    return p;
}

// An empty result means the setting is absent or valid, which is why an empty setting is reported
// as "(empty)".
std::string bad_profile_setting(const Faults& faults) {
    const FaultRule* r = faults.setting("profile");
    Profile p;
    if (!r || parse_profile(r->rest, p)) return "";
    return r->rest.empty() ? std::string("(empty)") : r->rest;
}

// Versions before 7.0.0 give English whatever the setting. From there on "ru" forces Russian, and
// "auto" accepts a requested language such as "ru_RU.UTF-8" by its prefix.
bool translated_output(const Faults& faults) {
    if (!profile_of(faults).at_least(7, 0, 0)) return false;
    const FaultRule* r = faults.setting("language");
    std::string mode = r ? lower(trim(r->rest)) : "en";
    if (mode == "ru") return true;
    if (mode == "auto") return starts_with(lower(requested_language()), "ru");
    return false;
}

std::string label(const Faults& faults, const char* english, const char* russian) {
    return translated_output(faults) ? russian : english;
}

}  // namespace vboxsim
