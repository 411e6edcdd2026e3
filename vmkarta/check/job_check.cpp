/*
 * Checks a job description with the driver's own parse and reports what is wrong with it, line by
 * line, along with the VBoxManage commands a start would run. check_job parses through a
 * JOB_READING, which stores the parse events with their file offsets; JOB_JUDGE::judge_items turns
 * those into findings and remembers the lines of the elements taken. The judge_ functions then
 * examine the parsed VBOX_JOB and look up those lines, so they have to run after judge_items. All
 * of them write through the judge into one JOB_CHECK_RESULT, which job_check_report turns into
 * text.
 */
#include "check/job_check.h"
#include "check/job_check_platform.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "check/elements.h"
#include "check/plan.h"
#include "error_numbers.h"
#include "filesys.h"
#include "kovra_api.h"
#include "miofile.h"
#include "str_util.h"
#include "vm/acceleration.h"
#include "vm/names.h"
#include "vm/vboxmanage.h"

namespace {

// VirtualBox's smallest VM memory, in MB.
const int MIN_MEMORY_MB = 4;
const int MAX_PORT = 65535;
// A run time this short is more likely meant in minutes: a VM does not boot,
// work and report in less.
const double SHORT_JOB_DURATION = 600;
// Snapshots more often than this are more likely an interval meant in minutes.
const double SHORT_CHECKPOINT_INTERVAL = 60;

// --- Reading: the driver's parse with a listener that keeps every event ------

struct JOB_ITEM {
    // The listener methods of JOB_READING produce one kind each, except passed_over, which gives
    // PASSED or, once, TOO_DEEP. judge_items switches over the kinds without a default branch, so
    // a new kind needs its own case there or it is dropped silently.
    enum KIND { TAKEN, PASSED, REFUSED, NAME_TOO_LONG, RULE, NOT_JOB, CUT, TOO_DEEP, AFTER_ROOT } kind;
    std::string within;      // PASSED: "vbox_job" or "port_forward"
    std::string item;        // TAKEN, REFUSED: the element; PASSED, AFTER_ROOT: the item as the parser holds it
    bool is_tag = false;     // PASSED, AFTER_ROOT
    std::string value;       // REFUSED, NAME_TOO_LONG: the name given
    size_t part_length = 0;  // NAME_TOO_LONG: bytes of its longest part
    VBOX_PORT_FORWARD rule;  // RULE
    std::string missing;     // RULE: "host_port" or "guest_port" when not given
    long offset = 0;         // read position in the file right after the item
};

// Elements nested deeper than this (unknown ones inside <vbox_job>; the
// elements vmkarta reads do not nest) are not judged: the check says so once
// and passes over the rest of the file, so that a file of a million nested
// elements is answered at once instead of being held item by item.
const int MAX_CHECKED_DEPTH = 1000;

// Stores the parse events without judging them. The judging waits until the parse is over, when
// the element lines and the parsed settings are both complete.
class JOB_READING : public VBOX_JOB_PARSE_LISTENER {
public:
    std::vector<JOB_ITEM> items;

    void not_a_job(MIOFILE& in) override { add(JOB_ITEM::NOT_JOB, in); }
    void taken(const char* name, MIOFILE& in) override {
        if (too_deep_) return;
        add(JOB_ITEM::TAKEN, in).item = name;
    }
    // Keeps the nesting depth from the tags alone. A closing tag lowers it, but not below 0, since
    // a stray one may come without a start tag. A tag that is empty, starts with "?" or "!", or
    // ends in "/" opens nothing. The test of *item also keeps strlen(item) - 1 from wrapping on an
    // empty item.
    void passed_over(const char* within, const char* item, bool is_tag, MIOFILE& in) override {
        if (is_tag && item[0] == '/') {
            if (depth_ > 0) depth_--;
        } else if (is_tag && *item && item[0] != '?' && item[0] != '!' &&
                   item[strlen(item) - 1] != '/') {
            depth_++;
        }
        if (too_deep_) return;
        // The element that brings the depth to 1001 is recorded as TOO_DEEP in place of PASSED.
        // The flag set here makes the test above return from then on, so the message appears once.
        if (depth_ > MAX_CHECKED_DEPTH) {
            too_deep_ = true;
            add(JOB_ITEM::TOO_DEEP, in);
            return;
        }
        JOB_ITEM& i = add(JOB_ITEM::PASSED, in);
        i.within = within;
        i.item = item;
        i.is_tag = is_tag;
    }
    void name_refused(const char* name, const std::string& value, MIOFILE& in) override {
        JOB_ITEM& i = add(JOB_ITEM::REFUSED, in);
        i.item = name;
        i.value = value;
    }
    void name_too_long(const char* name, const std::string& value, size_t part_length,
                       MIOFILE& in) override {
        JOB_ITEM& i = add(JOB_ITEM::NAME_TOO_LONG, in);
        i.item = name;
        i.value = value;
        i.part_length = part_length;
    }
    void port_forward_read(const VBOX_PORT_FORWARD& rule, const char* missing, MIOFILE& in) override {
        // A null `missing` means that neither port is lacking; it is stored as an empty string,
        // which judge_items tests for.
        JOB_ITEM& i = add(JOB_ITEM::RULE, in);
        i.rule = rule;
        i.missing = missing ? missing : "";
    }
    void cut_off(MIOFILE& in) override { add(JOB_ITEM::CUT, in); }
    void after_root(const char* item, bool is_tag, MIOFILE& in) override {
        JOB_ITEM& i = add(JOB_ITEM::AFTER_ROOT, in);
        i.item = item;
        i.is_tag = is_tag;
    }

private:
    int depth_ = 0;          // unknown elements open at the read position
    bool too_deep_ = false;  // past MAX_CHECKED_DEPTH: nothing more is kept
    JOB_ITEM& add(JOB_ITEM::KIND kind, MIOFILE& in) {
        JOB_ITEM i;
        i.kind = kind;
        i.offset = in.file ? ftell(in.file) : -1;
        items.push_back(i);
        return items.back();
    }
};

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// "%g" drops trailing zeros and keeps six significant digits: 2048.0 becomes "2048" and 86400
// stays "86400", while 1234567 becomes "1.23457e+06".
std::string number_text(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127. Bytes are compared one by one, so multi-byte letters
// match only when identical.
bool equal_without_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// --- Judging -----------------------------------------------------------------

class JOB_JUDGE {
public:
    // The judge keeps references to both arguments and copies neither, so the text and the result
    // have to outlive it.
    JOB_JUDGE(const std::string& text, JOB_CHECK_RESULT& result) : text_(text), result_(result) {
        for (size_t k = text.find('\n'); k != std::string::npos; k = text.find('\n', k + 1)) {
            newlines_.push_back(k);
        }
    }

    void error(int line, const std::string& s) { add(line, true, s); }
    void warning(int line, const std::string& s) { add(line, false, s); }
    // As line_before(text, offset), from the index of the newlines: a look-up,
    // not a count from the start of the file for every item.
    int line_of(long offset) const {
        if (offset < 0) return 0;
        size_t end = std::min(size_t(offset), text_.size());
        while (end > 0 && is_ascii_space(static_cast<unsigned char>(text_[end - 1]))) end--;
        if (end == 0) return 1;
        return 1 + int(std::lower_bound(newlines_.begin(), newlines_.end(), end - 1) - newlines_.begin());
    }

    // The items of the reading, in file order: unknown elements, values that
    // did not read, stray text, refused names, the file's shape.
    void judge_items(const std::vector<JOB_ITEM>& items);
    // Line of the last occurrence of the element `name` that was taken; 0 when none.
    int last_line(const std::string& name) const {
        // Where an element is given several times its last value counts, so the last line is the
        // one a finding about the value should show.
        auto it = lines_.find(name);
        return it == lines_.end() || it->second.empty() ? 0 : it->second.back();
    }
    // Lines of every occurrence of a repeatable element, in order.
    std::vector<int> all_lines(const std::string& name) const {
        auto it = lines_.find(name);
        return it == lines_.end() ? std::vector<int>() : it->second;
    }
    // The rules as read, with the line of each "<port_forward>".
    std::vector<std::pair<VBOX_PORT_FORWARD, int>> rules;

private:
    void add(int line, bool is_error, const std::string& s) {
        JOB_FINDING f;
        f.line = line;
        f.is_error = is_error;
        f.text = s;
        result_.findings.push_back(f);
    }
    void passed_tag(const JOB_ITEM& i);
    void unreadable_value(const JOB_ELEMENT& e, const JOB_ITEM& i);
    // The raw text after the start tag of `name` that ends before `offset`.
    std::string raw_value(const std::string& name, long offset, bool& closed) const;
    // The first tag in the file at or after the line of `offset`, as written.
    std::string tag_at(long offset) const;

    const std::string& text_;
    std::vector<size_t> newlines_;  // offsets of every newline in text_, ascending
    JOB_CHECK_RESULT& result_;
    // Keyed by the element name as the parse reports it, with a rule's children under
    // "port_forward/" plus their name. Only TAKEN items are entered: for a value that was refused
    // or did not read, last_line finds no line here.
    std::map<std::string, std::vector<int>> lines_;
    std::vector<std::string> unknown_open_;  // unknown elements whose closing tag is still to come
    std::string pending_close_;              // a known element whose value did not read
};

// Walks the items once, in file order, because the state it keeps between them depends on that
// order: unknown_open_ and pending_close_ decide whether a later closing tag or text belongs to
// something already reported.
void JOB_JUDGE::judge_items(const std::vector<JOB_ITEM>& items) {
    for (const JOB_ITEM& i : items) {
        int line = line_of(i.offset);
        switch (i.kind) {
        case JOB_ITEM::NOT_JOB:
            error(line, "the file does not start with <vbox_job>, so vmkarta refuses it (-112, "
                        "\"unexpected XML tag or syntax\"): the job description is one "
                        "<vbox_job> element holding the settings" +
                            std::string(tag_at(i.offset).empty() ? "" : "; found " + tag_at(i.offset)));
            break;
        case JOB_ITEM::CUT:
            error(line, "the file ends before </vbox_job>, so vmkarta ends the task with -112 "
                        "(\"unexpected XML tag or syntax\"): close every element and end the file "
                        "with </vbox_job>");
            break;
        case JOB_ITEM::AFTER_ROOT: {
            std::string shown = i.item.size() > 40 ? i.item.substr(0, 40) + "..." : i.item;
            error(line, (i.is_tag ? "<" + shown + ">" : "the text " + quoted(shown)) +
                            " stands after </vbox_job>, so vmkarta ignores it and everything after "
                            "it: every setting belongs inside <vbox_job>");
            break;
        }
        case JOB_ITEM::TAKEN: {
            // A value that was read shows that the parse has moved past the earlier bad element,
            // so its closing tag is no longer waited for. The refused names and the rules below
            // clear it for the same reason.
            pending_close_.clear();
            std::vector<int>& seen = lines_[i.item];
            std::string name = i.item;
            std::string within = "vbox_job";
            // 13 is the length of "port_forward/". With the prefix cut off, "port_forward/nports"
            // is looked up as "nports" within "port_forward", while `seen` still belongs to the
            // full key.
            if (name.compare(0, 13, "port_forward/") == 0) {
                within = "port_forward";
                name = name.substr(13);
            }
            const JOB_ELEMENT* e = find_job_element(within, name);
            // Children of a rule are left out, since a second <port_forward> naturally has its own
            // <host_port>. Repeatable elements are left out too, as each occurrence adds an entry.
            // The line is pushed after this test, so the first occurrence finds `seen` empty.
            if (within == "vbox_job" && e && !e->repeatable && !seen.empty()) {
                warning(line, "<" + name + "> is given again (first at line " +
                                  std::to_string(seen.front()) + "); only the last one counts");
            }
            seen.push_back(line);
            break;
        }
        case JOB_ITEM::REFUSED:
            pending_close_.clear();
            // The example comes from the elements table, and the pointer is used without a null
            // test. An element whose name the parse can refuse, here or as too long below,
            // therefore needs its row in that table.
            error(line, "<" + i.item + "> names " + quoted(i.value) +
                            ", which is not a file inside the slot directory (an absolute path or "
                            "one with \"..\"), so vmkarta ignores it: give a plain name such as " +
                            quoted(find_job_element("vbox_job", i.item)->example));
            break;
        case JOB_ITEM::NAME_TOO_LONG:
            pending_close_.clear();
            error(line, "<" + i.item + "> names a file with a name part of " +
                            std::to_string(i.part_length) + " bytes; file systems allow at most " +
                            std::to_string(MAX_NAME_PART_BYTES) +
                            ", so no guest can write it and vmkarta refuses the job (-112): give a "
                            "shorter name such as " +
                            quoted(find_job_element("vbox_job", i.item)->example));
            break;
        case JOB_ITEM::TOO_DEEP:
            error(line, "elements nest deeper than " + std::to_string(MAX_CHECKED_DEPTH) +
                            " levels here; the check reads no further (vmkarta ignores unknown "
                            "elements, however deep): a job description's elements do not nest, "
                            "remove the nested ones");
            break;
        case JOB_ITEM::RULE: {
            pending_close_.clear();
            // The item's offset lies after the rule, so the search runs backwards to the start
            // tag. A "</port_forward>" does not match because of its slash. Passing start + 1 to
            // line_of makes the "<" itself the last byte counted, which gives the line of the tag
            // and not of the rule's end.
            long start = long(text_.rfind("<port_forward", size_t(std::max(0L, i.offset))));
            int rule_line = start >= 0 ? line_of(start + 1) : line;
            // A rule with a missing port is kept as well, so judge_ports can still check its other
            // values.
            rules.push_back(std::make_pair(i.rule, rule_line));
            if (!i.missing.empty()) {
                error(rule_line, "<port_forward> without <" + i.missing +
                                     "> is added with port 0, which VirtualBox refuses: give both "
                                     "ports, e.g. "
                                     "<port_forward><host_port>8080</host_port><guest_port>80</guest_port></port_forward>");
            }
            break;
        }
        case JOB_ITEM::PASSED:
            if (i.is_tag) {
                passed_tag(i);
            } else if (unknown_open_.empty() && pending_close_.empty()) {
                // Stray text is reported only when no unknown element is open and no unreadable
                // value is pending. Otherwise it is the content of an element that already has its
                // finding, and a second one would only repeat it.
                std::string shown = i.item.size() > 40 ? i.item.substr(0, 40) + "..." : i.item;
                error(line, "the text " + quoted(shown) + " stands outside any element and is "
                            "ignored: every value belongs inside its element, e.g. "
                            "<memory_size_mb>2048</memory_size_mb>");
            }
            break;
        }
    }
}

// Sorts a tag the parse did not use into one of these: a closing tag, a declaration, a known
// element whose value could not be read, or an unknown element. Known names are tried before near
// ones, so a correct name with a bad value is not answered with a spelling hint.
void JOB_JUDGE::passed_tag(const JOB_ITEM& i) {
    int line = line_of(i.offset);
    const std::string& item = i.item;
    if (item.empty()) return;
    if (item[0] == '/') {
        std::string name = item.substr(1);
        // A closing tag is accepted silently when it ends the innermost unknown element or the
        // known one with the unreadable value. Anything else is reported as closing nothing,
        // except that inside <port_forward> this is done only for the names of its known children.
        if (!unknown_open_.empty() && unknown_open_.back() == name) {
            unknown_open_.pop_back();
        } else if (pending_close_ == name) {
            pending_close_.clear();
        } else if (i.within == "vbox_job" || find_job_element(i.within, name)) {
            error(line, "</" + name + "> closes no open element: remove it, or the start tag "
                                      "it belongs to is misspelled");
        }
        return;
    }
    pending_close_.clear();
    if (item[0] == '?' || item[0] == '!') {
        warning(line, "<" + item + "> is ignored: a job description needs no declarations");
        return;
    }
    // The trailing slash has to be noted before the name is cut, since the cut below removes all
    // slashes. "foo/" gives the name "foo" and self_closing true.
    bool self_closing = item.back() == '/';
    std::string name = self_closing ? item.substr(0, item.size() - 1) : item;
    // A tag with attributes arrives as its name with every "/" of the
    // attributes appended; the name is what precedes them.
    size_t slash = name.find('/');
    if (slash != std::string::npos) name = name.substr(0, slash);

    if (const JOB_ELEMENT* e = find_job_element(i.within, name)) {
        // Handled ahead of the general case because a rule has no value of its own to ask for;
        // what is missing is its child elements.
        if (e->value == JOB_VALUE::RULE && self_closing) {
            error(line, "an empty <port_forward/> adds no rule: give its ports, e.g. " +
                            job_element_example(*e));
            return;
        }
        if (self_closing) {
            error(line, "<" + name + "/> has no value, so vmkarta ignores it: it takes " +
                            job_value_phrase(*e) + ", e.g. " + job_element_example(*e));
            return;
        }
        unreadable_value(*e, i);
        return;
    }
    std::string where = i.within == "port_forward" ? " inside <port_forward>" : "";
    std::string written = "<" + name + (self_closing ? "/>" : ">");
    std::string s = written + " is not an element vmkarta reads" + where + ", so it is ignored";
    // The suggestion keeps the form that was written. For <Enable_Network/> the nearest name is
    // enable_network, so the hint reads <enable_network/>, and because the two differ in case
    // alone the remark about lower case is added.
    if (const JOB_ELEMENT* near = nearest_job_element(i.within, name)) {
        std::string meant = near->value == JOB_VALUE::FLAG || self_closing
                                ? "<" + std::string(near->name) + (self_closing ? "/>" : ">")
                                : "<" + std::string(near->name) + ">";
        s += ": did you mean " + meant + "?";
        if (equal_without_case(name, near->name)) s += " (element names are lower case)";
    } else {
        s += ": docs/job-description.md lists the elements";
    }
    error(line, s);
    // Remembered so that its text and its closing tag raise no findings of their own. A
    // self-closing tag has neither and is not pushed.
    if (!self_closing) unknown_open_.push_back(name);
}

// Builds one finding from what stands in the file, as the parse hands over only the tag and not
// the value it gave up on. Three cases are told apart: not closed, empty, and present but
// unreadable. A missing closing tag is named first, since it explains a bad value as well.
void JOB_JUDGE::unreadable_value(const JOB_ELEMENT& e, const JOB_ITEM& i) {
    int line = line_of(i.offset);
    std::string name = e.name;
    bool closed = true;
    std::string value = raw_value(name, i.offset, closed);
    std::string s = "<" + name + ">";
    if (!closed) {
        s += " is not closed by </" + name + ">";
    } else if (value.empty()) {
        s += " holds no value";
    } else {
        std::string shown = value.size() > 40 ? value.substr(0, 40) + "..." : value;
        s += " holds " + quoted(shown) + ", which vmkarta cannot read";
    }
    s += ", so it is ignored: it takes " + job_value_phrase(e) + ", e.g. " + job_element_example(e);
    error(line, s);
    // Set after the finding so that the rest of this element, its text and closing tag, passes
    // without another message.
    pending_close_ = name;
}

// Searches backwards from the read position for the start tag and takes the text up to the next
// "<". When there is no start tag, or it has no ">", the result is empty with `closed` still true,
// so the caller words it as an element without a value.
std::string JOB_JUDGE::raw_value(const std::string& name, long offset, bool& closed) const {
    closed = true;
    if (offset < 0) return "";
    size_t end = std::min(size_t(offset), text_.size());
    size_t start = text_.rfind("<" + name, end);
    if (start == std::string::npos) return "";
    size_t gt = text_.find('>', start);
    if (gt == std::string::npos) return "";
    size_t lt = text_.find('<', gt);
    // In "<nports>abc</nports>" gt is 7 and lt is 11, so 3 bytes are taken from position 8: "abc".
    // Without a further "<" the value runs to the end of the text.
    std::string value = text_.substr(gt + 1, (lt == std::string::npos ? text_.size() : lt) - gt - 1);
    strip_whitespace(value);
    std::string closing = "</" + name;
    if (lt == std::string::npos || text_.compare(lt, closing.size(), closing) != 0) {
        closed = false;
    } else {
        // The byte after the name must be ">" or white space, or else a longer name that begins
        // the same way would count as the closing tag.
        size_t after = lt + closing.size();
        closed = after < text_.size() && (text_[after] == '>' || is_ascii_space(static_cast<unsigned char>(text_[after])));
    }
    return value;
}

// Looks backwards from the offset, since the read position lies behind the tag that was just read.
// For "<job>" with offset 5 the "<" is found at 0 and the ">" at 4, and all 5 bytes come back.
std::string JOB_JUDGE::tag_at(long offset) const {
    if (offset < 0) return "";
    size_t end = std::min(size_t(offset), text_.size());
    size_t start = end == 0 ? std::string::npos : text_.rfind('<', end - 1);
    if (start == std::string::npos) return "";
    size_t gt = text_.find('>', start);
    // A tag without an end, or one longer than 61 bytes with its brackets, gives an empty string,
    // and the finding then leaves out its "; found" part instead of quoting a long piece of the
    // file.
    if (gt == std::string::npos || gt - start > 60) return "";
    return text_.substr(start, gt - start + 1);
}

// --- The settings, judged against what the driver and VirtualBox do -------

struct NAMED_FILE {
    std::string name;
    std::string element;
    int line;
};

// Compares the OS type with a list that the caller supplies or, when os_types is null, with one
// asked from VirtualBox. Being unable to get the list says nothing about the job, so that becomes
// a note and not an error.
void judge_os_type(JOB_JUDGE& judge, const VBOX_JOB& job, const std::vector<std::string>* os_types,
                   JOB_CHECK_RESULT& result) {
    int line = judge.last_line("os_name");
    if (job.os_name.empty()) {
        judge.error(line, "no OS type: VirtualBox needs one to create the VM, e.g. "
                          "<os_name>Linux26_64</os_name> (\"VBoxManage list ostypes\" lists them)");
        return;
    }
    std::vector<std::string> asked;
    std::string why_not;
    if (!os_types) {
        if (!list_virtualbox_os_types(asked, why_not)) {
            result.notes.push_back("the OS type " + quoted(job.os_name) + " could not be checked: " +
                                   why_not);
            return;
        }
        // From here both cases share one path. The pointer refers to a local vector and must not
        // be kept beyond this function.
        os_types = &asked;
    }
    for (const std::string& id : *os_types) {
        if (equal_without_case(id, job.os_name)) return;
    }
    std::string s = "<os_name> " + quoted(job.os_name) + " is not an OS type VirtualBox knows, so "
                    "it refuses to create the VM";
    const std::string* best = nullptr;
    int best_distance = 0;
    for (const std::string& id : *os_types) {
        int d = name_distance(job.os_name, id);
        if (!best || d < best_distance) {
            best = &id;
            best_distance = d;
        }
    }
    // The distance allowed grows with the name but is at least 2. "Linux26_64" has 10 letters, so
    // 10 / 3 allows 3 slips, while a name of 5 letters gets 2 and not 1. Among equally near ids
    // the first one listed wins, because only a smaller distance replaces `best`. An empty list
    // leaves `best` null and leads to the general hint.
    if (best && best_distance <= std::max<int>(2, int(job.os_name.size()) / 3)) {
        s += ": did you mean " + quoted(*best) + "?";
    } else {
        s += ": \"VBoxManage list ostypes\" lists the types (the ID lines)";
    }
    judge.error(line, s);
}

// Tests from the most basic problem upwards and returns at the first one found, so a value that is
// no usable size at all is not also compared with the host.
void judge_memory(JOB_JUDGE& judge, const VBOX_JOB& job, const JOB_HOST& host) {
    int line = judge.last_line("memory_size_mb");
    // The run refuses this memory in the same words.
    std::string problem = memory_size_problem(job);
    if (!problem.empty()) {
        judge.error(line, problem + "; vmkarta refuses the job as malformed (-112) unless the task "
                                    "is started with --memory_size_mb");
        return;
    }
    double mb = job.memory_size_mb;
    if (mb < MIN_MEMORY_MB) {
        judge.error(line, "<memory_size_mb> " + number_text(mb) + " is below VirtualBox's least "
                              "guest memory of " + std::to_string(MIN_MEMORY_MB) +
                              " MB, so vmkarta gives the VM " + std::to_string(MIN_MEMORY_MB) +
                              " MB, in which no real guest boots: the value is in MB (2 GB is "
                              "<memory_size_mb>2048</memory_size_mb>)");
        return;
    }
    double host_mb = host.aid.host_info.m_nbytes / (1024.0 * 1024.0);
    // memory_known has to be tested, because an unknown size may be 0 and would make any job look
    // too large. A host with 8589934592 bytes has 8192 MB: a job asking for 8192 passes and one
    // asking for 8193 is an error.
    if (host.memory_known && mb > host_mb) {
        judge.error(line, "<memory_size_mb> " + number_text(mb) + " is more than the host's memory (" +
                              number_text(floor(host_mb)) + " MB, from " + job_host_source(host) +
                              "): VirtualBox cannot give the VM that much; the value is in MB");
    }
}

// For both durations a negative value is an error, a small positive one a warning, and 0 passes
// without comment, as it stands for an element that was not given.
void judge_durations(JOB_JUDGE& judge, const VBOX_JOB& job) {
    int line = judge.last_line("job_duration");
    double d = job.job_duration;
    if (d < 0) {
        judge.error(line, "<job_duration> " + number_text(d) + " is negative, so vmkarta ends the "
                          "task before its VM starts (exit status 197): it takes the run time in "
                          "seconds (0 or no element: no limit), e.g. "
                          "<job_duration>86400</job_duration> for a day");
    } else if (d > 0 && d < SHORT_JOB_DURATION) {
        // The message repeats the number as minutes to show what may have been meant: 60 leads to
        // "60 minutes would be 3600". A duration of exactly 600 is no longer warned about.
        judge.warning(line, "<job_duration> " + number_text(d) + " ends the task " + number_text(d) +
                                " seconds after the VM starts, and then it counts as a success "
                                "whatever the guest did: the value is in seconds (" +
                                number_text(d) + " minutes would be " + number_text(d * 60) + ")");
    }
    line = judge.last_line("minimum_checkpoint_interval");
    double c = job.minimum_checkpoint_interval;
    if (c < 0) {
        judge.error(line, "<minimum_checkpoint_interval> " + number_text(c) +
                              " is negative: it takes the shortest time between two snapshots in "
                              "seconds, e.g. <minimum_checkpoint_interval>600</minimum_checkpoint_interval>");
    } else if (c > 0 && c < SHORT_CHECKPOINT_INTERVAL) {
        judge.warning(line, "<minimum_checkpoint_interval> " + number_text(c) +
                                " allows a snapshot every " + number_text(c) +
                                " seconds: the value is in seconds (" + number_text(c) +
                                " minutes would be " + number_text(c * 60) + ")");
    }
    // The two settings are each valid but do not work together, so this is a warning, placed at
    // the element that loses its effect.
    if (d > 0 && !job.fraction_done_filename.empty()) {
        judge.warning(judge.last_line("fraction_done_filename"),
                      "<fraction_done_filename> is not read while <job_duration> is set: the "
                      "progress then follows the elapsed time");
    }
}

// 0 is not a port here. The callers test for 0 themselves, since it means a port that was not
// given or, for pf_host_port, one to be chosen at the start.
bool is_port(long long p) {
    return p >= 1 && p <= MAX_PORT;
}

// Checks the single web page forward first and then the <port_forward> rules, with one map of host
// ports over both, so that a clash between the two kinds is found as well.
void judge_ports(JOB_JUDGE& judge, const VBOX_JOB& job) {
    int guest_line = judge.last_line("pf_guest_port");
    int host_line = judge.last_line("pf_host_port");
    if (job.pf_guest_port != 0 && !is_port(job.pf_guest_port)) {
        judge.error(guest_line, "<pf_guest_port> " + std::to_string(job.pf_guest_port) +
                                    " is not a port: it takes a TCP port number from 1 to 65535");
    }
    if (job.pf_host_port != 0 && !is_port(job.pf_host_port)) {
        judge.error(host_line, "<pf_host_port> " + std::to_string(job.pf_host_port) +
                                   " is not a port: it takes a TCP port number from 1 to 65535, or "
                                   "0 (no element) for a free port chosen at the start");
    }
    if (job.pf_host_port != 0 && job.pf_guest_port == 0) {
        judge.warning(host_line, "<pf_host_port> does nothing without <pf_guest_port>, the guest's "
                                 "port of the web page");
    }
    if (!job.enable_network && job.pf_guest_port != 0) {
        judge.error(guest_line, "<pf_guest_port> needs <enable_network/>: without it vmkarta "
                                "forwards no port and announces no web page");
    }
    std::map<long long, int> host_ports;  // host port -> line of its rule
    // Entered only when the guest port is set, as the host port does nothing without it. A host
    // port of 0 is not entered either: it is chosen at the start, so there is no number to compare
    // yet.
    if (job.pf_guest_port != 0 && is_port(job.pf_host_port)) host_ports[job.pf_host_port] = host_line;
    bool told_network = false;
    for (const auto& r : judge.rules) {
        const VBOX_PORT_FORWARD& pf = r.first;
        int line = r.second;
        // The missing <enable_network/> concerns all rules alike, so it is told at the first one
        // and not repeated.
        if (!job.enable_network && !told_network) {
            judge.error(line, "<port_forward> needs <enable_network/>: without it vmkarta forwards "
                              "no port");
            told_network = true;
        }
        if (pf.host_port != 0 && !is_port(pf.host_port)) {
            judge.error(line, "<host_port> " + std::to_string(pf.host_port) +
                                  " is not a port: it takes a TCP port number from 1 to 65535");
        }
        if (pf.guest_port != 0 && !is_port(pf.guest_port)) {
            judge.error(line, "<guest_port> " + std::to_string(pf.guest_port) +
                                  " is not a port: it takes a TCP port number from 1 to 65535");
        }
        // A negative count leaves no range to work with, so the remaining tests of this rule are
        // skipped and its host port is not entered in the map.
        if (pf.nports < 0) {
            judge.error(line, "<nports> " + std::to_string(pf.nports) +
                                  " is negative, so the rule adds no forward: give the number of "
                                  "consecutive ports, or leave it out for one");
            continue;
        }
        // A count of 0 means one port. The arithmetic is done in long long because a first port
        // plus a huge count could overflow an int. Host port 8080 with <nports>3</nports> ends at
        // 8080 + 3 - 1 = 8082.
        long long count = pf.nports == 0 ? 1 : pf.nports;
        long long last_host = (long long)pf.host_port + count - 1;
        long long last_guest = (long long)pf.guest_port + count - 1;
        // Both first ports must be valid here, since a wrong one already has its finding and would
        // make the range meaningless. Port 65530 with 10 ports would end at 65539 and is reported.
        if (pf.nports > 0 && (last_host > MAX_PORT || last_guest > MAX_PORT) &&
            is_port(pf.host_port) && is_port(pf.guest_port)) {
            judge.error(line, "<nports> " + std::to_string(pf.nports) + " runs the range past port " +
                                  std::to_string(MAX_PORT) + ", where vmkarta cuts it: lower "
                                  "<nports> or the first port");
        }
        if (!is_port(pf.host_port)) continue;
        // Enters the rule's host ports one by one, stopping at the last valid port, which also
        // bounds the loop for a huge count. If one rule holds 8080 to 8082 and a later one starts
        // at 8082, the later rule is reported with the line of the first. The loop ends at the
        // first clash, so two overlapping ranges give one message and not one for each port.
        for (long long p = pf.host_port; p <= std::min<long long>(last_host, MAX_PORT); p++) {
            auto it = host_ports.find(p);
            if (it != host_ports.end()) {
                judge.error(line, "host port " + std::to_string(p) + " is forwarded twice (also at line " +
                                      std::to_string(it->second) +
                                      "), which VirtualBox refuses: give each rule its own host port");
                break;
            }
            host_ports[p] = line;
        }
    }
}

// Gathers the names used inside "shared/" into one list, so that clashes between different
// elements show up, and then checks that the files to be copied are there.
void judge_files(JOB_JUDGE& judge, const VBOX_JOB& job, const std::string& job_dir) {
    std::vector<NAMED_FILE> shared;  // names inside "shared/", with their role
    // An empty name means that the element was not given, so it is left out. `many` keeps empty
    // names, because there an entry exists only if the element was written, and the loop below
    // reports it as empty.
    auto one = [&](const std::string& name, const char* element) {
        if (!name.empty()) shared.push_back({name, element, judge.last_line(element)});
    };
    auto many = [&](const std::vector<std::string>& names, const char* element) {
        std::vector<int> lines = judge.all_lines(element);
        for (size_t k = 0; k < names.size(); k++) {
            shared.push_back({names[k], element, k < lines.size() ? lines[k] : 0});
        }
    };
    one(job.completion_trigger_file, "completion_trigger_file");
    one(job.temporary_exit_trigger_file, "temporary_exit_trigger_file");
    one(job.fraction_done_filename, "fraction_done_filename");
    many(job.trickle_trigger_files, "trickle_trigger_file");
    std::vector<std::string> uploads;
    for (const VBOX_INTERMEDIATE_UPLOAD& u : job.intermediate_upload_files) uploads.push_back(u.file);
    many(uploads, "intermediate_upload_file");
    // Marks where the copied files begin: entries below this index are names the guest works with.
    // The copies have to be added last, because the comparison below relies on this split.
    size_t triggers = shared.size();
    many(job.copy_to_shared, "copy_to_shared");

    // The folder is missing for all these names at once, so the loop stops after the first and one
    // finding covers them.
    if (!job.enable_shared_directory) {
        for (const NAMED_FILE& f : shared) {
            judge.error(f.line, "<" + f.element + "> needs <enable_shared_directory/>: without it "
                                "there is no shared/ folder, so " +
                                    (f.element == "copy_to_shared"
                                         ? std::string("nothing is copied for the guest")
                                         : "the guest cannot write shared/" + f.name) +
                                    " (a misspelled <enable_shared_directory/> shows above as an "
                                    "unknown element)");
            break;
        }
    }
    for (size_t a = 0; a < shared.size(); a++) {
        if (shared[a].name.empty()) {
            judge.error(shared[a].line, "<" + shared[a].element + "> is empty: give a file name such as " +
                                            quoted(find_job_element("vbox_job", shared[a].element)->example));
            continue;
        }
        // Compares with the earlier entries only, so a pair is looked at once, and stops at the
        // first match, so a third use of a name points back to the first. The same name under the
        // same element is merely superfluous and gives a warning; under two different elements it
        // is an error.
        for (size_t b = 0; b < a; b++) {
            if (shared[a].name != shared[b].name) continue;
            if (shared[a].element == shared[b].element) {
                judge.warning(shared[a].line, "<" + shared[a].element + "> " + quoted(shared[a].name) +
                                                  " is given again (first at line " +
                                                  std::to_string(shared[b].line) + ")");
            } else {
                // The elements differ at this point, so if `a` is a copied file then `b` stands
                // before the split and is not one. That makes testing `a` alone enough to choose
                // the reason.
                std::string why = a >= triggers
                                      ? ": the copy made at the start would trigger it at once"
                                      : ": one file cannot play both parts";
                judge.error(shared[a].line, "<" + shared[a].element + "> and <" + shared[b].element +
                                                "> (line " + std::to_string(shared[b].line) +
                                                ") both name shared/" + shared[a].name + why +
                                                "; give each its own name");
            }
            break;
        }
    }
    std::vector<int> copy_lines = judge.all_lines("copy_to_shared");
    for (size_t k = 0; k < job.copy_to_shared.size(); k++) {
        const std::string& name = job.copy_to_shared[k];
        // Already reported as empty above; without this test the path would be the job directory
        // itself.
        if (name.empty()) continue;
        std::string path = job_dir + "/" + name;
        if (!kovra_file_exists(path.c_str())) {
            judge.error(k < copy_lines.size() ? copy_lines[k] : 0,
                        "<copy_to_shared> names " + quoted(name) + ", which is not in " + job_dir +
                            ": the start cannot copy it into shared/; place the file beside the job "
                            "(kovra_client --file does this)");
        }
    }
}

// Checks that the image files VM creation will attach stand beside the job. Which ones are needed
// depends on enable_isocontextualization: with it the ISO image and, if enabled, the cache disk;
// without it the disk image.
void judge_media(JOB_JUDGE& judge, const VBOX_JOB& job, const JOB_HOST& host,
                 const std::string& job_dir) {
    // The names the driver gives the media, from its own naming step; no
    // command runs.
    vboxmanage::VBOX_VM names{VM_SURROUNDINGS()};
    // The job has to be set before the naming step, which works on this VM record, and the names
    // are read from the record afterwards.
    names.job = job;
    set_vm_names(names, host.aid, false, 0);
    auto need = [&](const std::string& name, const std::string& why, int line) {
        std::string path = job_dir + "/" + name;
        if (!kovra_file_exists(path.c_str())) {
            judge.error(line, why + " " + name + " is not in " + job_dir +
                                  ": VirtualBox cannot attach it; place it beside the job under this "
                                  "name (kovra_client --image does this for the disk image)");
        }
    };
    if (job.enable_isocontextualization) {
        int line = judge.last_line("enable_isocontextualization");
        need(names.iso_image_name, "the ISO image", line);
        if (job.enable_cache_disk) need(names.cache_disk_name, "the cache disk", judge.last_line("enable_cache_disk"));
    } else {
        need(names.disk_image_name, "the disk image", 0);
        if (job.enable_cache_disk) {
            judge.warning(judge.last_line("enable_cache_disk"),
                          "<enable_cache_disk/> attaches vm_cache.vdi only together with "
                          "<enable_isocontextualization/>; alone it does nothing");
        }
    }
}

// Why VM creation turns hardware virtualisation off, in the check's words:
// the reasons about the processor features (from `host`) together, then each
// reason about the client.
std::string acceleration_reason(const ACCELERATION_DECISION& decision, const JOB_HOST& host) {
    // Reasons about processor features are gathered into one phrase so that their source is named
    // once. It goes in front of the others, wherever the feature reasons stood in the decision.
    std::string features;
    std::vector<std::string> parts;
    for (ACCELERATION_OFF reason : decision.reasons) {
        const ACCELERATION_OFF_TEXT& text = acceleration_off_text(reason);
        if (text.about_features) {
            features += (features.empty() ? "" : " and ") + std::string(text.check_words);
        } else {
            parts.push_back(text.check_words);
        }
    }
    if (!features.empty()) {
        parts.insert(parts.begin(),
                     "the processor features (from " + job_host_source(host) + ") " + features);
    }
    std::string s;
    // Two feature reasons A and B and a client reason C read "the processor features (from this
    // machine) A and B, and C".
    for (size_t k = 0; k < parts.size(); k++) s += (k ? ", and " : "") + parts[k];
    return s;
}

// Only a start that ends for want of hardware virtualisation, and whose plan also turned it off,
// is an error of the job on this host. A plan that failed or stopped early for another reason
// leaves the question open and becomes a note.
void judge_acceleration(JOB_JUDGE& judge, const VBOX_JOB& job, const JOB_HOST& host,
                        const JOB_PLAN& plan, JOB_CHECK_RESULT& result) {
    if (plan.result == VM_RUN_NEEDS_ACCELERATION && plan.acceleration.turned_off()) {
        judge.error(judge.last_line("os_name"),
                    "<os_name> " + quoted(job.os_name) +
                        " is a 64-bit type, which VirtualBox runs only with hardware "
                        "virtualisation (VT-x/AMD-V), and VM creation turns that off here: " +
                        acceleration_reason(plan.acceleration, host) +
                        "; vmkarta would defer the task with the reason \"Please upgrade KOVRA to "
                        "the latest version.\": use a 32-bit OS type, or run on a host with hardware "
                        "virtualisation (under kovra_client, --features gives the processor "
                        "features the client reports)");
    } else if (!plan.failure.empty()) {
        result.notes.push_back("the start could not be worked out: " + plan.failure);
    } else if (!plan.reached_start) {
        result.notes.push_back("the start could not be worked out to its end (code " +
                               std::to_string(plan.result) + ")");
    }
}

// "job.xml" gives ".", "/job.xml" gives "/", and "a/b/job.xml" gives "a/b". The case of a slash at
// position 0 needs its own answer, since substr(0, 0) would be empty and no longer mean the root.
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return resolved_folder(dir);
}

bool finding_order(const JOB_FINDING& a, const JOB_FINDING& b) {
    int la = a.line ? a.line : 1 << 30, lb = b.line ? b.line : 1 << 30;
    return la < lb;
}

}  // namespace

// Gives the same line as JOB_JUDGE::line_of for an offset of 0 or more, but counts from the start
// of the text on each call. For "<a>\n<b>\n" and offset 8 the last newline is skipped, one newline
// remains ahead of the final ">", and the result is 2.
int line_before(const std::string& text, long offset) {
    size_t end = std::min(size_t(std::max(0L, offset)), text.size());
    while (end > 0 && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) end--;
    if (end == 0) return 1;
    return 1 + int(std::count(text.begin(), text.begin() + long(end - 1), '\n'));
}

// Runs in stages that may end early: reading the file, its encoding, the parse, and then the
// settings. The later stages need a parsed job, so a file that is no job description returns
// before them with its status set by hand.
JOB_CHECK_RESULT check_job(const JOB_CHECK_INPUT& input) {
    JOB_CHECK_RESULT result;
    // The driver's own resolution of a logical name (a "<soft_link>" file).
    std::string path;
    kovra_resolve_filename_s(input.path.c_str(), path);
    std::string text;
    bool not_regular = false;
    FILE* f = kovra_fopen_regular(path.c_str(), &not_regular);
    if (!f) {
        result.status = JOB_CHECK_UNREADABLE;
        // errno is read directly after the failed open; a library call placed in between could
        // change it.
        result.read_error = not_regular ? "not a regular file" : strerror(errno);
        return result;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // The error state has to be read before fclose, after which the stream may no longer be used.
    // fread returns 0 at the end of the file and on an error alike, so the loop cannot tell them
    // apart.
    bool read_failed = ferror(f) != 0;
    fclose(f);
    if (read_failed) {
        result.status = JOB_CHECK_UNREADABLE;
        result.read_error = "read error";
        return result;
    }

    JOB_JUDGE judge(text, result);
    // The run reads the file's encoding from its first bytes, as here.
    size_t mark_length = 0;
    std::string encoding_problem = job_encoding_problem(text, mark_length);
    if (!encoding_problem.empty()) {
        judge.error(1, encoding_problem + "; vmkarta refuses it (-112)");
        // Set here because the loop at the end that derives the status from the findings is not
        // reached.
        result.status = JOB_CHECK_ERRORS;
        return result;
    }
    text.erase(0, mark_length);
    // The same bytes through a stream, so the parse reads them exactly as
    // the driver reads the file, and its read position gives the lines.
    JOB_READING reading;
    if (text.empty()) {
        judge.error(1, "the file is empty: a job description is one <vbox_job> element holding the "
                       "settings");
    } else if (FILE* mem = memory_stream(text)) {
        MIOFILE in;
        in.init_file(mem);
        // The parse's return value is not used: what went wrong arrives as events in `reading`.
        // The items hold offsets and copies of names, so the stream can be closed before they are
        // judged.
        result.job.parse(in, &reading);
        fclose(mem);
        judge.judge_items(reading.items);
    } else {
        result.status = JOB_CHECK_UNREADABLE;
        result.read_error = strerror(errno);
        return result;
    }

    // What is not a job description has no settings to judge.
    bool is_job = !text.empty();
    // An empty file was not parsed and has no items, which is why it is covered by the start value
    // of is_job.
    for (const JOB_ITEM& i : reading.items) {
        if (i.kind == JOB_ITEM::NOT_JOB) is_job = false;
    }
    if (!is_job) {
        result.status = JOB_CHECK_ERRORS;
        result.not_planned = "the file is not a job description vmkarta can read";
        return result;
    }

    std::string job_dir = directory_of(input.path);
    // Declared outside the condition so that the reference `host` can refer to it for the rest of
    // the function. When the caller supplies a host, this machine is not examined.
    JOB_HOST found_host;
    if (!input.host) found_host = describe_job_host(job_dir);
    const JOB_HOST& host = input.host ? *input.host : found_host;

    const VBOX_JOB& job = result.job;
    judge_os_type(judge, job, input.os_types, result);
    judge_memory(judge, job, host);
    judge_durations(judge, job);
    judge_ports(judge, job);
    judge_files(judge, job, job_dir);
    judge_media(judge, job, host, job_dir);

    // VM creation itself decides whether this host can run the OS type.
    JOB_HOST plan_host = host;
    // An empty feature list would read as a processor without hardware virtualisation. The plan
    // therefore assumes "vmx", in a copy that leaves `host` unchanged, and for a 64-bit type a
    // note says that this point was not checked.
    if (!host.features_known) {
        snprintf(plan_host.aid.host_info.p_features, sizeof plan_host.aid.host_info.p_features,
                 "%s", "vmx");
        if (job.os_name.find("_64") != std::string::npos) {
            result.notes.push_back("the 64-bit OS type could not be checked against the host: its "
                                   "processor features are unknown");
        }
    }
    // A version given by the caller comes first. VBoxManage is asked only if the caller wants the
    // commands and has supplied no list of OS types; otherwise the version stays empty, and the
    // report names the version assumed.
    if (input.virtualbox_version) {
        result.planned_version = *input.virtualbox_version;
    } else if (!input.os_types && input.plan_commands) {
        result.planned_version = virtualbox_version_on_path();
    }
    // judge_os_type has already reported the missing type as an error; this only records why there
    // are no commands to show.
    if (job.os_name.empty()) {
        result.not_planned = "the job names no OS type";
    } else {
        JOB_PLAN plan = plan_job_start(job, job_dir, plan_host.aid, result.planned_version);
        judge_acceleration(judge, job, plan_host, plan, result);
        // The commands are kept even if the start did not get through, so the report can show how
        // far it came and say that it ends there.
        result.commands = plan.commands;
        result.commands_complete = plan.reached_start;
        result.not_planned = plan.failure;
    }

    // The findings arrive grouped by topic, not by line. A stable sort keeps those of one line in
    // the order in which they were judged.
    std::stable_sort(result.findings.begin(), result.findings.end(), finding_order);
    // One error is enough to change the status; warnings alone leave it as it was.
    for (const JOB_FINDING& x : result.findings) {
        if (x.is_error) result.status = JOB_CHECK_ERRORS;
    }
    return result;
}

// Puts the result into words, one finding to a line and then the notes. For an unreadable file
// there is nothing else to say, so that line is the whole report, even when the commands were
// asked for.
std::string job_check_report(const std::string& shown_path, const JOB_CHECK_RESULT& result,
                             bool with_commands) {
    std::string out;
    if (result.status == JOB_CHECK_UNREADABLE) {
        return shown_path + ": error: cannot read the job description: " + result.read_error + "\n";
    }
    int errors = 0, warnings = 0;
    for (const JOB_FINDING& f : result.findings) {
        out += shown_path + (f.line ? ":" + std::to_string(f.line) : "") +
               (f.is_error ? ": error: " : ": warning: ") + f.text + "\n";
        (f.is_error ? errors : warnings)++;
    }
    for (const std::string& note : result.notes) out += shown_path + ": note: " + note + "\n";
    // Notes are not counted, so a job can be called sound while a note above says that some point
    // could not be checked.
    if (errors == 0 && warnings == 0) {
        out += shown_path + ": the job is sound\n";
    } else {
        out += shown_path + ": " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
               std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") + "\n";
    }
    if (with_commands) {
        // The explanations begin with "#" and the commands stand bare, so the two can be told
        // apart line by line.
        out += "# The VBoxManage command lines that starting this job runs on a fresh host,\n";
        if (result.planned_version.empty()) {
            out += "# worked out without VirtualBox (none is on the PATH). Assumed: VirtualBox " +
                   std::string(PLANNED_VIRTUALBOX_VERSION) + ",\n# no guest additions ";
        } else {
            out += "# worked out for VirtualBox " + result.planned_version +
                   " (the VBoxManage on the PATH) without\n# running it. Assumed: no guest additions ";
        }
        // Completes the sentence that both branches above leave open after "no guest additions ",
        // so a change to either ending has to fit this text.
        out += "image, the remote-desktop extension pack\n"
               "# installed; a free port chosen here may differ at the start.\n";
        for (const std::string& c : result.commands) out += c + "\n";
        // An incomplete list ends in one of three ways: some commands were worked out before the
        // start stopped, none were and the reason is known, or none were and no reason was
        // recorded.
        if (!result.commands_complete) {
            if (!result.commands.empty()) {
                out += "# The start ends here: VM creation refuses this job on this host.\n";
            } else if (!result.not_planned.empty()) {
                out += "# No command lines: " + result.not_planned + ".\n";
            } else {
                out += "# No command lines: the job cannot be read whole.\n";
            }
        }
    }
    return out;
}
