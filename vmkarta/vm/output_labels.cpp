// VBoxManage's labels in English and in VirtualBox's Russian translation,
// and the search for the first of them. The translated forms are UTF-8, as
// VBoxManage prints them.
#include "vm/output_labels.h"

#include "str_util.h"

const VBOX_LABEL PROCESSOR_COUNT_LABEL = {{"Processor count:", "Число процессоров:", nullptr}};
const VBOX_LABEL GUEST_ADDITIONS_ISO_LABEL = {
    {"Default Guest Additions ISO:", "ISO Дополнений Гостевой ОС по умолчанию:", nullptr}};
const VBOX_LABEL INTERFACE_NAME_LABEL = {{"Name:", "Имя:", nullptr}};
const VBOX_LABEL MIN_GUEST_CPUS_LABEL = {{"Minimum guest CPU count:", nullptr, nullptr}};
const VBOX_LABEL MAX_GUEST_CPUS_LABEL = {{"Maximum guest CPU count:", nullptr, nullptr}};
const VBOX_LABEL MIN_GUEST_RAM_LABEL = {{"Minimum guest RAM size:", nullptr, nullptr}};
const VBOX_LABEL MAX_GUEST_RAM_LABEL = {{"Maximum guest RAM size:", nullptr, nullptr}};

namespace {

// Letters, digits and every byte of a multi-byte UTF-8 character continue a word.
bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

// The first occurrence of `form` in `output` that, with `whole_word`, does
// not continue a word.
size_t find_form(const std::string& output, const std::string& form, bool whole_word) {
    for (size_t at = output.find(form); at != std::string::npos; at = output.find(form, at + 1)) {
        if (!whole_word || at == 0 || !is_word_byte(static_cast<unsigned char>(output[at - 1]))) {
            return at;
        }
    }
    return std::string::npos;
}

}  // namespace

VBOX_LABEL_AT find_label(const std::string& output, const VBOX_LABEL& label, bool whole_word) {
    VBOX_LABEL_AT found;
    for (const char* const* form = label.forms; *form; form++) {
        std::string text = *form;
        size_t at = find_form(output, text, whole_word);
        if (at < found.pos) {
            found.pos = at;
            found.length = text.size();
        }
    }
    return found;
}

bool value_after_label(const std::string& output, const VBOX_LABEL& label, bool whole_word,
                       std::string& value) {
    VBOX_LABEL_AT found = find_label(output, label, whole_word);
    if (found.pos == std::string::npos) return false;
    size_t start = found.pos + found.length;
    size_t end = output.find('\n', start);
    value = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    strip_whitespace(value);
    return true;
}
