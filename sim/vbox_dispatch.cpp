/*
 * Carries one command line from argv to an exit status. Leading global options are dropped, fault
 * rules are loaded, and a matching rule may kill, hang, delay or replace the command before its
 * handler is looked up by the first word. Handlers write to the shared Context and report failure
 * by throwing; the catch blocks turn each error type into text and a status. Output is collected
 * in memory and written only at the end, followed by the log record and the faults that act after
 * the command.
 */
#include "vbox_dispatch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>

#include "vbox_cmd.h"
#include "vbox_errors.h"
#include "vbox_invocation_log.h"
#include "vbox_proc.h"
#include "vbox_profile.h"
#include "vbox_registry.h"
#include "vbox_text.h"

namespace vboxsim {

namespace {

using Handler = void (*)(Context&);

// Built on the first call and shared from then on. Two words may share a handler, as showhdinfo
// and showmediuminfo do, and a new command needs only an entry here to be run and listed in the
// usage text.
const std::map<std::string, Handler>& commands() {
    static const std::map<std::string, Handler> table = {
        {"--version", cmd_version},       {"-v", cmd_version},
        {"list", cmd_list},               {"createvm", cmd_createvm},
        {"registervm", cmd_registervm},   {"unregistervm", cmd_unregistervm},
        {"modifyvm", cmd_modifyvm},       {"storagectl", cmd_storagectl},
        {"storageattach", cmd_storageattach}, {"showhdinfo", cmd_showhdinfo},
        {"showmediuminfo", cmd_showhdinfo}, {"closemedium", cmd_closemedium},
        {"sharedfolder", cmd_sharedfolder}, {"bandwidthctl", cmd_bandwidthctl},
        {"showvminfo", cmd_showvminfo},   {"startvm", cmd_startvm},
        {"controlvm", cmd_controlvm},     {"discardstate", cmd_discardstate},
        {"snapshot", cmd_snapshot},       {"debugvm", cmd_debugvm},
    };
    return table;
}

std::string usage() {
    std::string out = "Usage:\n\nVBoxManage [-q|--nologo] <command> [<arguments>]\n\nCommands:\n";
    // The map is sorted, so the words come out in alphabetical order; the option-like entries
    // "--version" and "-v" are left out.
    for (const auto& kv : commands())
        if (kv.first[0] != '-') out += "  " + kv.first + "\n";
    return out;
}

// What an injected "fail" rule prints; sets the exit status.
void injected_failure(const FaultRule& r, const std::vector<std::string>& args, std::string& out, std::string& err,
                      int& status) {
    long long exit_status = 1;
    auto e = r.opts.find("exit");
    if (e != r.opts.end()) parse_int(e->second, exit_status);
    status = static_cast<int>(exit_status);
    // A given output replaces the error text entirely, so the code option has no effect then. With
    // exit=0 the text goes to stdout as if the command had succeeded, otherwise to stderr.
    auto o = r.opts.find("output");
    if (o != r.opts.end()) {
        std::string text = o->second;
        if (!text.empty() && text.back() != '\n') text += '\n';
        (status == 0 ? out : err) += text;
        return;
    }
    std::string code_text = r.opts.count("code") ? r.opts.at("code") : "0x80004005";
    // Taken from the second word unless that is an option: "startvm web" gives "web", a lone
    // "list" gives an empty name. Only the locked-machine message uses it.
    std::string vm = args.size() > 1 && !starts_with(args[1], "-") ? args[1] : "";
    // "rpc" is a word and not a number, so it is handled before the code is parsed. This text has
    // no "(0x...)" group, so printed_code finds no code in it.
    if (lower(code_text) == "rpc") {
        err += "VBoxManage: error: Failed to create the VirtualBox object!\n"
               "VBoxManage: error: Code RPC_S_SERVER_UNAVAILABLE - The RPC server is unavailable. "
               "(extended info not available)\n"
               "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to start.\n";
        return;
    }
    uint64_t code = E_FAIL_CODE;
    parse_uint(code_text, code);
    if (code == CO_E_SERVER_EXEC_FAILURE_CODE) {
        err += "VBoxManage: error: Failed to create the VirtualBox object!\n"
               "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed "
               "(extended info not available)\n"
               "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to start.\n";
        return;
    }
    if (code == VBOX_E_INVALID_OBJECT_STATE) {
        err += format_com_error(ComError{VBOX_E_INVALID_OBJECT_STATE,
                                         "The machine '" + vm + "' is already locked for a session (or being unlocked)",
                                         "MachineWrap", "IMachine", "LockMachine(a->session, LockType_Write)"});
        return;
    }
    // args[0] must exist here; vboxmanage_main rejects an empty command line before it gets to an
    // injected failure.
    err += format_com_error(ComError{static_cast<uint32_t>(code), "The '" + args[0] + "' operation failed",
                                     "VirtualBoxWrap", "IVirtualBox", args[0]});
}

// The code a caller finds in the output: the first "(0x...)" group.
uint32_t printed_code(const std::string& text) {
    // In "code VBOX_E_TIMEOUT (0x80bb0010), component" the text between the parentheses,
    // "0x80bb0010", is parsed. Without such a group, or when it does not parse, the result is 0.
    size_t p = text.find("(0x");
    if (p == std::string::npos) return 0;
    size_t e = text.find(')', p);
    std::string hex = text.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
    uint64_t v = 0;
    return parse_uint(hex, v) ? static_cast<uint32_t>(v) : 0;
}

// True for a "die" rule with when=after: the command is killed once it has done its work.
bool dies_after_acting(const FaultRule& rule) {
    // A missing when, or any value but "after", means the kill comes before the command acts.
    auto when = rule.opts.find("when");
    return when != rule.opts.end() && when->second == "after";
}

}  // namespace

int vboxmanage_main(int argc, char** argv) {
    Invocation inv;
    inv.time = now_seconds();
    inv.pid = static_cast<int>(getpid());
    for (int i = 1; i < argc; ++i) inv.args.push_back(argv[i]);

    Context ctx;
    bool quiet = false;
    size_t first = 0;
    // Global options count only in front of the command word; a later "-q" is passed on to the
    // command.
    while (first < inv.args.size() && (inv.args[first] == "-q" || inv.args[first] == "--nologo")) {
        quiet = true;
        ++first;
    }
    // Handlers see option and value as two arguments: "--memory=1024" becomes "--memory" and
    // "1024", and only the first '=' splits. The command word is never split, and inv.args keeps
    // the arguments as typed for the log.
    for (size_t i = first; i < inv.args.size(); ++i) {
        const std::string& a = inv.args[i];
        size_t eq = a.find('=');
        if (i > first && starts_with(a, "--") && eq != std::string::npos) {
            ctx.args.push_back(a.substr(0, eq));
            ctx.args.push_back(a.substr(eq + 1));
        } else {
            ctx.args.push_back(a);
        }
    }

    std::string err;
    int status = 0;
    // Stays empty when user_home throws, which later skips the log, as there is no place to write
    // it.
    std::string home;
    // Declared outside the try block because it is needed after the output is written. It points
    // into ctx.faults, which must therefore stay unchanged until the end.
    const FaultRule* die = nullptr;
    try {
        home = user_home();
        ctx.home = home;
        ctx.faults = Faults::load(home);
        // A test that asks for a release the stand-in cannot read must not
        // silently run against the default one.
        std::string bad_profile = bad_profile_setting(ctx.faults);
        if (!bad_profile.empty())
            throw SyntaxError{"The stand-in's profile '" + bad_profile + "' is no version MAJOR.MINOR.BUILD[rREVISION]"};
        // The start script's warning comes before anything VBoxManage prints.
        if (const FaultRule* w = ctx.faults.setting("driver_warning")) ctx.out += driver_warning_text(w->rest);
        // Must come before ctx.args[0] is read below.
        if (ctx.args.empty()) throw SyntaxError{"No command given\n" + usage()};
        const std::string& word = ctx.args[0];
        if (!quiet && word != "--version" && word != "-v")
            ctx.out += strprintf("%s Version %s\n"
                                 "(C) 2005-2020 Oracle Corporation\nAll rights reserved.\n\n",
                                 profile_of(ctx.faults).banner_product().c_str(),
                                 profile_of(ctx.faults).version().c_str());
        const FaultRule* delay = nullptr;
        const FaultRule* fail = nullptr;
        const FaultRule* hang = nullptr;
        if (!ctx.faults.empty()) {
            // All four kinds are taken before any of them acts, so one call can use up a hang and
            // a fail rule together. The Store ends with this block, ahead of the kill, wait or
            // sleep below.
            Store store(home);
            hang = ctx.faults.take(store, "hang", ctx.args);
            delay = ctx.faults.take(store, "delay", ctx.args);
            fail = ctx.faults.take(store, "fail", ctx.args);
            die = ctx.faults.take(store, "die", ctx.args);
        }
        // Killed before it acts (the OOM killer, a crash): nothing done,
        // nothing printed, no record.
        if (die && !dies_after_acting(*die)) kill_self();
        // A deadlocked service: the call never returns until it is killed.
        // The registry's lock is not held meanwhile.
        if (hang) wait_forever();
        // usleep counts microseconds, so ms=250 sleeps 250000. A delay can be combined with a fail
        // rule, which then takes effect after the sleep.
        if (delay) {
            long long ms = 0;
            if (delay->opts.count("ms")) parse_int(delay->opts.at("ms"), ms);
            if (ms > 0) usleep(static_cast<useconds_t>(ms * 1000));
        }
        // The injected failure stands in for the handler, which is not run at all.
        if (fail) {
            injected_failure(*fail, ctx.args, ctx.out, err, status);
        } else {
            auto it = commands().find(word);
            // The help words are not in the table, so they are tested only after the lookup
            // misses; they leave the status at 0.
            if (it == commands().end()) {
                if (word == "help" || word == "--help" || word == "-h") ctx.out += usage();
                else throw SyntaxError{"Unknown command '" + word + "'"};
            } else {
                it->second(ctx);
                // Reached only when the handler returns. If it throws, the catch block sets the
                // status, while anything already in ctx.out is still printed.
                status = ctx.status;
            }
        }
    } catch (const ComError& e) {
        err += format_com_error(e);
        status = 1;
    } catch (const PlainError& e) {
        err += format_plain_error(e);
        status = 1;
    } catch (const SyntaxError& e) {
        err += format_syntax_error(e);
        status = 2;
    } catch (const std::exception& e) {
        err += std::string("VBoxManage: error: ") + e.what() + "\n";
        status = 1;
    }
    // Stdout is flushed before stderr is written, so the banner precedes the error where both go
    // to the same place.
    fwrite(ctx.out.data(), 1, ctx.out.size(), stdout);
    fflush(stdout);
    fwrite(err.data(), 1, err.size(), stderr);
    fflush(stderr);
    if (!home.empty()) {
        inv.exit_status = status;
        // Stdout text comes first in the search, so a "(0x...)" group there wins over one in the
        // error text.
        inv.code = printed_code(ctx.out + err);
        append_invocation(invocation_log_path(home), inv);
        // A crash of the caller right after this command: what it did stays done.
        if (!ctx.faults.empty()) {
            // A new Store, since the earlier one is gone. This runs after the output and the log
            // record are written, and for failed commands too.
            Store store(home);
            if (ctx.faults.take(store, "kill_caller", ctx.args)) signal_process(parent_pid(), 0, SIGKILL);
        }
    }
    // Killed after it acted: its work and what it printed stay, its end is a signal.
    if (die) kill_self();
    return status;
}

}  // namespace vboxsim
