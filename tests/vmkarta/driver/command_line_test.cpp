// The driver's command line, word by word.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/command_line.h"

namespace {

struct ARGS_CASE {
    std::vector<const char*> args;  // after the program name
    double trickle, ncpus, memory;
    int vmimage;
    bool register_only;
};

TEST(DriverCommandLine, OptionsAndTheirValues) {
    const ARGS_CASE cases[] = {
        {{}, 0, 0, 0, 0, false},
        {{"--trickle", "3600"}, 3600, 0, 0, 0, false},
        {{"--ncpus", "2.5", "--memory_size_mb", "2048.5", "--vmimage", "3", "--register_only"},
         0, 2.5, 2048.5, 3, true},
        {{"--vmimage", "abc", "--trickle", "x"}, 0, 0, 0, 0, false},
        {{"--foo", "7", "ncpus", "--ncpus=4"}, 0, 0, 0, 0, false},
        // A value is compared with the options that follow its own.
        {{"--trickle", "--ncpus", "4"}, 0, 4, 0, 0, false},
        {{"--vmimage", "--register_only"}, 0, 0, 0, 0, true},
        // An option whose value is missing changes nothing.
        {{"--trickle", "60", "--ncpus"}, 60, 0, 0, 0, false},
        {{"--trickle", "60", "--trickle", "120"}, 120, 0, 0, 0, false},
    };
    for (const ARGS_CASE& c : cases) {
        std::vector<const char*> argv = {"vmkarta"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        DRIVER_OPTIONS o;
        parse_command_line(int(argv.size()), argv.data(), o);
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        EXPECT_DOUBLE_EQ(o.trickle_period, c.trickle) << line;
        EXPECT_DOUBLE_EQ(o.ncpus, c.ncpus) << line;
        EXPECT_DOUBLE_EQ(o.memory_size_mb, c.memory) << line;
        EXPECT_EQ(o.vmimage, c.vmimage) << line;
        EXPECT_EQ(o.register_only, c.register_only) << line;
    }
}

// What the parse passes over is named, so that a standalone run can refuse it
// and a client's run can log it.
TEST(DriverCommandLine, NamesWhatItIgnores) {
    const struct {
        std::vector<const char*> args;
        std::vector<std::string> ignored;
    } cases[] = {
        {{}, {}},
        {{"--trickle", "60", "--ncpus", "2", "--memory_size_mb", "512", "--vmimage", "1",
          "--register_only"},
         {}},
        {{"--chek", "vbox_job.xml"}, {"unknown argument '--chek'", "unknown argument 'vbox_job.xml'"}},
        {{"--commands"}, {"unknown argument '--commands'"}},
        {{"--ncpus"}, {"option '--ncpus' without its value"}},
        {{"--trickle", "60", "--bogus", "--vmimage"},
         {"unknown argument '--bogus'", "option '--vmimage' without its value"}},
        // A value that is itself an option word is taken as both, as the parse does.
        {{"--trickle", "--ncpus", "4"}, {}},
        {{"--ncpus=4"}, {"unknown argument '--ncpus=4'"}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"vmkarta"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        DRIVER_OPTIONS o;
        parse_command_line(int(argv.size()), argv.data(), o);
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        EXPECT_EQ(o.ignored, c.ignored) << line;
    }
}

}  // namespace
