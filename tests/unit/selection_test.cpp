// Choosing the driver from MM_DEVICES: a refused choice comes back to the caller as the one
// line to show, the process goes on, and the service answers as one without devices. The
// choice is made once per process, so each case runs in a child of its own.
#include "platform/selection/selection.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mmsystem.h"

namespace {

namespace fs = std::filesystem;

struct Choice {
    bool exited = false;  // the child ended on its own, not inside the service
    bool chosen = false;
    std::string refusal;
    UINT outputs = 0, inputs = 0, mixers = 0;
    bool asked_again_same = false;
};

// In a child: set the environment, use the front first (as a test or a benchmark does,
// without the program's entry), then ask for the choice twice.
Choice choose_in_child(const std::vector<std::pair<std::string, std::string>>& env) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        UINT outputs = waveOutGetNumDevs(), inputs = waveInGetNumDevs();
        UINT mixers = mixerGetNumDevs();
        std::string refusal, again;
        bool chosen = mmselect::choose_driver(&refusal);
        bool same = mmselect::choose_driver(&again) == chosen && again == refusal;
        std::string text = std::to_string(chosen) + " " + std::to_string(outputs) + " " +
                           std::to_string(inputs) + " " + std::to_string(mixers) + " " +
                           std::to_string(same) + "\n" + refusal;
        if (write(ends[1], text.data(), text.size()) != (ssize_t)text.size()) _exit(2);
        _exit(0);
    }
    close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Choice choice;
    choice.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty();
    if (!choice.exited) return choice;
    int chosen = 0, same = 0;
    std::sscanf(text.c_str(), "%d %u %u %u %d", &chosen, &choice.outputs, &choice.inputs,
                &choice.mixers, &same);
    choice.chosen = chosen;
    choice.asked_again_same = same;
    choice.refusal = text.substr(text.find('\n') + 1);
    return choice;
}

TEST(DriverSelection, RefusedChoicesComeBackAsOneLine) {
    fs::path dir = fs::temp_directory_path() / ("driver_selection_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string broken = (dir / "broken.toml").string();
    std::ofstream(broken) << "[[output]]\nname = \"x\"\nformats = 1\nvolumee = 1\n";

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::string refusal_start;  // the whole line unless `prefix_only`
        bool prefix_only;
    } cases[] = {
        {"a broken profile",
         {{"MM_DEVICES", broken}},
         "mmtest: profile " + broken + ":4: output[0].volumee: unknown key",
         false},
        {"a missing file",
         {{"MM_DEVICES", (dir / "missing.toml").string()}},
         "mmtest: profile " + (dir / "missing.toml").string() +
             ": cannot read the file: No such file or directory",
         false},
        // The names are case-sensitive: one in other letters is no file, and said so.
        {"a name in capitals",
         {{"MM_DEVICES", "NONE"}},
         "mmtest: MM_DEVICES=NONE: no such profile file, and the names are case-sensitive: did "
         "you mean MM_DEVICES=none?",
         false},
        {"a name with a capital",
         {{"MM_DEVICES", "Pulse"}},
         "mmtest: MM_DEVICES=Pulse: no such profile file, and the names are case-sensitive: did "
         "you mean MM_DEVICES=pulse?",
         false},
        {"a driver's name in capitals",
         {{"MM_DEVICES", "ALSA"}},
         "mmtest: MM_DEVICES=ALSA: no such profile file, and the names are case-sensitive: did "
         "you mean MM_DEVICES=alsa?",
         false},
        // With or without the sound-server driver in the build, a server that is not
        // there is refused with the reason after this prefix.
        {"no sound server",
         {{"MM_DEVICES", "pulse"}, {"PULSE_SERVER", "unix:" + (dir / "no-server").string()}},
         "mmtest: MM_DEVICES=pulse: ",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Choice choice = choose_in_child(c.env);
        ASSERT_TRUE(choice.exited) << "the service ended the process";
        EXPECT_FALSE(choice.chosen);
        if (c.prefix_only) {
            EXPECT_EQ(choice.refusal.rfind(c.refusal_start, 0), 0u) << choice.refusal;
            EXPECT_GT(choice.refusal.size(), c.refusal_start.size()) << "no reason given";
        } else {
            EXPECT_EQ(choice.refusal, c.refusal_start);
        }
        EXPECT_EQ(choice.refusal.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(choice.outputs + choice.inputs + choice.mixers, 0u);
        EXPECT_TRUE(choice.asked_again_same);
    }
    fs::remove_all(dir);
}

// The table answers which row takes a value, built or not, and whether it is a file's path.
TEST(DriverSelection, TheTableSaysWhatAValueNames) {
    struct Case {
        const char* devices;
        const char* driver;
        bool profile_file;
    } cases[] = {
        {"", "virtual", false},
        {"default", "virtual", false},
        {"none", "virtual", false},
        {"pulse", "pulse", false},
        {"alsa", "alsa", false},
        {"alsa:hw:0", "alsa", false},
        {"pulse:x", "virtual", true},
        {"alsax", "virtual", true},
        {"NONE", "virtual", true},
        {"profiles/quiet.toml", "virtual", true},
        {"/tmp/default", "virtual", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        EXPECT_STREQ(mmselect::driver_for(c.devices).name, c.driver);
        EXPECT_EQ(mmselect::names_profile_file(c.devices), c.profile_file);
    }
}

TEST(DriverSelection, AcceptedChoiceHasNoRefusal) {
    Choice choice = choose_in_child({{"MM_DEVICES", "default"}});
    ASSERT_TRUE(choice.exited);
    EXPECT_TRUE(choice.chosen);
    EXPECT_EQ(choice.refusal, "");
    EXPECT_GE(choice.outputs, 2u);
    EXPECT_GE(choice.mixers, 1u);
    EXPECT_TRUE(choice.asked_again_same);
}

}  // namespace
