// The program entry run as a process: usage, test lookup, settings, summary and exit code.
// The program is mmtest_fake, the real entry and harness over stand-in test entries.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

// Spawns the program with a chosen argument list and environment, then checks what it printed and
// how it ended. A test builds a table of cases and hands it to run_cases, which calls run_program
// for each row, masks line numbers in the captured text and compares text and exit code exactly.
// The expected text is put together from small builders, so a change in the program's wording is
// made in one place here. Cases share no state: every run is a new process with its own
// environment.
struct Outcome {
    // Standard output as raw bytes, or a short failure text when the process could not be started.
    std::string output;
    // 0 to 255 for a normal exit, 1000 plus the signal number after a signal, -1 when nothing was
    // started.
    int exit_code;
};

// Runs the program with exactly the given arguments and environment (plus the
// sanitizer options of this process), returning its standard output.
Outcome run_program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // The name in argv[0] is fixed and independent of the path in MMTEST_FAKE_BINARY, because the
    // usage text and the "ran" line are expected to show it.
    std::vector<std::string> argv_text = {"mmtest_fake"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = env;
    // The child gets no inherited environment, so a setting in the developer's shell cannot change
    // a result; sanitizer options are the exception and are passed on when set.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = getenv(name)) env_text.push_back(std::string(name) + "=" + value);
    }
    // These arrays point into the strings above. Both string vectors must be complete before this
    // step and stay unchanged until the spawn, since a reallocation would leave the pointers
    // dangling.
    std::vector<char*> argv, envp;
    for (std::string& s : argv_text) argv.push_back(s.data());
    for (std::string& s : env_text) envp.push_back(s.data());
    // posix_spawn takes no counts; it finds the end of both arrays by the null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {"pipe failed", -1};
    // The actions run in the child in the order they are added: the write end becomes descriptor 1
    // first, then both original pipe descriptors are closed. Standard error is not redirected, so
    // its text does not appear in the output compared.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    pid_t pid;
    // posix_spawn returns the error number itself, with 0 for success. It does not search PATH, so
    // the binary is opened by the path given.
    int spawned =
        posix_spawn(&pid, MMTEST_FAKE_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end before reading. While any copy is open, read
    // does not report end of file and the loop below would wait forever.
    close(pipe_ends[1]);
    Outcome run{"", -1};
    if (spawned != 0) {
        close(pipe_ends[0]);
        run.output = "spawn failed";
        return run;
    }
    char buffer[4096];
    // Reads until end of file (0) or an error (-1). The pipe is drained before waitpid because a
    // child with more output than the pipe holds, such as hundreds of failure lines, would block
    // in its write and not exit.
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, n);
    close(pipe_ends[0]);
    int status = 0;
    // Collects the exit status and also releases the process entry, so that the many runs leave no
    // zombies.
    waitpid(pid, &status, 0);
    // An exit status is at most 255, so a death by signal cannot be taken for an expected code:
    // SIGABRT, signal 6, gives 1006.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return run;
}

// Check lines carry line numbers of the stand-in entries; the cases write them as N.
std::string mask_lines(const std::string& output) {
    // Static, so the expression is compiled once for all cases. The file name is captured and put
    // back: "main.cpp:42:" becomes "main.cpp:N:". Other numbers in the output are kept and
    // compared.
    static const std::regex site(R"((fake_suites|main)\.cpp:[0-9]+:)");
    return std::regex_replace(output, site, "$1.cpp:N:");
}

// What a stand-in entry prints first, before any check.
std::string ran(const std::string& test, const std::string& argv = "",
                const std::string& interactive = "0", const std::string& platform = "windows") {
    // An empty argv stands for the common case in which the sole argument is the test name itself.
    // Otherwise it holds all the arguments joined with blanks, as in "wave mixer x".
    return "ran " + test + ": argv=mmtest_fake " + (argv.empty() ? test : argv) +
           "; interactive=" + interactive + "; platform=" + platform + "\nraw write\n";
}

const std::string kUsage =
    "Usage: mmtest_fake test_name\n\nValid test names:\n    capture\n    mixer\n    wave\n";

// The name is quoted exactly as it was passed, without lower-casing or removing a suffix; an empty
// argument gives ''.
std::string fatal(const std::string& name) {
    return "Fatal: test '" + name + "' does not exist.\n";
}

// One run and its full expected result. The output must be written in masked form, with N for line
// numbers, since masking is applied to the actual text alone.
struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string output;
    int exit_code;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label in the
// trace tells which row failed.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome run = run_program(c.args, c.env);
        EXPECT_EQ(mask_lines(run.output), c.output);
        EXPECT_EQ(run.exit_code, c.exit_code);
    }
}

// The lookup is exact and case-sensitive, and takes off at most one ".c": "wave.c.c" leaves
// "wave.c", which is no test. A path ending in a separator leaves an empty name.
TEST(Runner, UsageAndUnknownNamesEndWithCodeOne) {
    run_cases({
        {"no argument", {}, {}, kUsage, 1},
        // Both paths end at once: the exit handlers of the C runtime do not run.
        {"no argument, exit handler", {}, {"FAKE_ATEXIT=1"}, kUsage, 1},
        {"unknown, exit handler", {"nope"}, {"FAKE_ATEXIT=1"}, fatal("nope"), 1},
        {"empty", {""}, {}, fatal(""), 1},
        {"other case", {"Wave"}, {}, fatal("Wave"), 1},
        {"upper case", {"MIXER"}, {}, fatal("MIXER"), 1},
        {"prefix", {"wav"}, {}, fatal("wav"), 1},
        {"longer name", {"waves"}, {}, fatal("waves"), 1},
        {"other suffix", {"wave.cpp"}, {}, fatal("wave.cpp"), 1},
        {"suffix in other case", {"wave.C"}, {}, fatal("wave.C"), 1},
        {"suffix twice", {"wave.c.c"}, {}, fatal("wave.c.c"), 1},
        {"trailing dot", {"capture."}, {}, fatal("capture."), 1},
        {"trailing blank", {"mixer "}, {}, fatal("mixer "), 1},
        {"suffix alone", {".c"}, {}, fatal(".c"), 1},
        {"directory only", {"wave/"}, {}, fatal("wave/"), 1},
        {"directory only, backslash", {"wave\\"}, {}, fatal("wave\\"), 1},
    });
}

// For the lookup, everything up to the last slash or backslash and one ".c" are dropped, so
// "a/b\capture.c" finds capture. The summary line still starts with the argument as typed.
TEST(Runner, NameSelectsTestAndSummaryShowsItUnchanged) {
    // Starts with a blank because each case puts the name and a colon before it.
    const std::string none = " 0 tests executed, 0 marked as todo, 0 failures.\n";
    run_cases({
        {"wave", {"wave"}, {}, ran("wave") + "wave:" + none, 0},
        {"capture", {"capture"}, {}, ran("capture") + "capture:" + none, 0},
        {"mixer", {"mixer"}, {}, ran("mixer") + "mixer:" + none, 0},
        {".c suffix", {"wave.c"}, {}, ran("wave", "wave.c") + "wave.c:" + none, 0},
        {"slashes",
         {"src/suites/wave.c"},
         {},
         ran("wave", "src/suites/wave.c") + "src/suites/wave.c:" + none,
         0},
        {"backslashes",
         {"C:\\src\\mixer.c"},
         {},
         ran("mixer", "C:\\src\\mixer.c") + "C:\\src\\mixer.c:" + none,
         0},
        {"backslash then slash",
         {"a\\b/capture"},
         {},
         ran("capture", "a\\b/capture") + "a\\b/capture:" + none,
         0},
        {"slash then backslash",
         {"a/b\\capture.c"},
         {},
         ran("capture", "a/b\\capture.c") + "a/b\\capture.c:" + none,
         0},
        {"further arguments ignored",
         {"wave", "mixer", "x"},
         {},
         ran("wave", "wave mixer x") + "wave:" + none,
         0},
        // A normal end goes through the C runtime's exit processing.
        {"exit handler",
         {"wave"},
         {"FAKE_ATEXIT=1"},
         ran("wave") + "wave:" + none + "exit handler ran\n",
         0},
    });
}

// atoi reads leading blanks and digits and yields 0 for text without a number: " 2x" is 2, "high"
// and "" are 0. The debug cases tell three ranges apart: above 0 shows notes and summary, 0 hides
// both, below 0 keeps just the summary. By the low 32 bits, 4294967297 acts as 1 and 2147483648 as
// a negative value. The platform is compared as text, and set but empty differs from unset, which
// means "windows".
TEST(Runner, SettingsComeFromTheEnvironmentThroughAtoi) {
    const std::string note = "fake_suites.cpp:N:note from wave\n";
    const std::string summary = "wave: 0 tests executed, 0 marked as todo, 0 failures.\n";
    const std::string one_pass = "wave: 1 tests executed, 0 marked as todo, 0 failures.\n";
    const std::string success = "fake_suites.cpp:N: Test succeeded\n";
    const std::string todo_summary = "wave: 1 tests executed, 1 marked as todo, 0 failures.\n";
    const std::string todo_failed =
        "fake_suites.cpp:N: Test failed: todo fail 1\n"
        "wave: 1 tests executed, 0 marked as todo, 1 failure.\n";
    run_cases({
        {"debug unset", {"wave"}, {"FAKE_NOTE=1"}, ran("wave") + note + summary, 0},
        {"debug 1", {"wave"}, {"FAKE_NOTE=1", "TARNTEST_DEBUG=1"}, ran("wave") + note + summary, 0},
        {"debug 0", {"wave"}, {"FAKE_NOTE=1", "TARNTEST_DEBUG=0"}, ran("wave"), 0},
        {"debug empty", {"wave"}, {"FAKE_NOTE=1", "TARNTEST_DEBUG="}, ran("wave"), 0},
        {"debug non-numeric", {"wave"}, {"FAKE_NOTE=1", "TARNTEST_DEBUG=high"}, ran("wave"), 0},
        {"debug negative",
         {"wave"},
         {"FAKE_NOTE=1", "TARNTEST_DEBUG=-1"},
         ran("wave") + summary,
         0},
        {"debug blank and tail",
         {"wave"},
         {"FAKE_NOTE=1", "TARNTEST_DEBUG= 2x"},
         ran("wave") + note + summary,
         0},
        // Out of int range: the low 32 bits, as the README says.
        {"debug 2^32", {"wave"}, {"FAKE_NOTE=1", "TARNTEST_DEBUG=4294967296"}, ran("wave"), 0},
        {"debug 2^32 + 1",
         {"wave"},
         {"FAKE_NOTE=1", "TARNTEST_DEBUG=4294967297"},
         ran("wave") + note + summary,
         0},
        {"debug 2^31",
         {"wave"},
         {"FAKE_NOTE=1", "TARNTEST_DEBUG=2147483648"},
         ran("wave") + summary,
         0},

        {"interactive unset", {"wave"}, {"TARNTEST_DEBUG=0"}, ran("wave"), 0},
        {"interactive 1",
         {"wave"},
         {"TARNTEST_DEBUG=0", "TARNTEST_INTERACTIVE=1"},
         ran("wave", "", "1"),
         0},
        {"interactive empty",
         {"wave"},
         {"TARNTEST_DEBUG=0", "TARNTEST_INTERACTIVE="},
         ran("wave"),
         0},
        {"interactive non-numeric",
         {"wave"},
         {"TARNTEST_DEBUG=0", "TARNTEST_INTERACTIVE=yes"},
         ran("wave"),
         0},
        {"interactive negative",
         {"wave"},
         {"TARNTEST_DEBUG=0", "TARNTEST_INTERACTIVE=-2"},
         ran("wave", "", "-2"),
         0},

        {"successes unset", {"wave"}, {"FAKE_PASS=1"}, ran("wave") + one_pass, 0},
        {"successes 1",
         {"wave"},
         {"FAKE_PASS=1", "TARNTEST_REPORT_SUCCESS=1"},
         ran("wave") + success + one_pass,
         0},
        {"successes empty",
         {"wave"},
         {"FAKE_PASS=1", "TARNTEST_REPORT_SUCCESS="},
         ran("wave") + one_pass,
         0},
        {"successes non-numeric",
         {"wave"},
         {"FAKE_PASS=1", "TARNTEST_REPORT_SUCCESS=on"},
         ran("wave") + one_pass,
         0},
        {"successes negative",
         {"wave"},
         {"FAKE_PASS=1", "TARNTEST_REPORT_SUCCESS=-1"},
         ran("wave") + success + one_pass,
         0},

        {"platform unset", {"wave"}, {"FAKE_TODO_FAIL=1"}, ran("wave") + todo_summary, 0},
        {"platform empty",
         {"wave"},
         {"FAKE_TODO_FAIL=1", "TARNTEST_PLATFORM="},
         ran("wave", "", "0", "") + todo_failed,
         1},
        {"platform empty, block for empty name",
         {"wave"},
         {"FAKE_TODO_FAIL=1", "TARNTEST_PLATFORM=", "FAKE_TODO_PLATFORM="},
         ran("wave", "", "0", "") + todo_summary,
         0},
        {"platform in other case",
         {"wave"},
         {"FAKE_TODO_FAIL=1", "TARNTEST_PLATFORM=Windows"},
         ran("wave", "", "0", "Windows") + todo_failed,
         1},
        {"platform named",
         {"wave"},
         {"FAKE_TODO_FAIL=1", "TARNTEST_PLATFORM=linux", "FAKE_TODO_PLATFORM=linux"},
         ran("wave", "", "0", "linux") + todo_summary,
         0},
    });
}

// A reason a driver gives for a refusal reaches the run as a trace of the entry (and so the
// report page, as every trace does), shown where traces are.
TEST(Runner, ADriversRefusalIsATrace) {
    // Traces have no blank after the line number, unlike check results. This one is reported from
    // main.cpp, which is why mask_lines knows that file as well.
    const std::string refusal = "main.cpp:N:sound server: no playback stream on sink1: gone\n";
    const std::string summary = "wave: 0 tests executed, 0 marked as todo, 0 failures.\n";
    // The environment is handed over as an array without a shell, so blanks and colons in the
    // value need no quoting.
    const std::string reason = "FAKE_REFUSAL=sound server: no playback stream on sink1: gone";
    run_cases({
        {"debug unset", {"wave"}, {reason}, ran("wave") + refusal + summary, 0},
        {"debug 0", {"wave"}, {reason, "TARNTEST_DEBUG=0"}, ran("wave"), 0},
    });
}

// What a stream met (a driver's underruns) is a trace too, where traces are shown.
TEST(Runner, AStreamsUnderrunsAreATrace) {
    // An underrun report is no check: the counts stay at 0 and so does the exit code.
    const std::string summary = "wave: 0 tests executed, 0 marked as todo, 0 failures.\n";
    run_cases({
        {"debug unset",
         {"wave"},
         {"FAKE_UNDERRUNS=3"},
         ran("wave") + "main.cpp:N:fake: 3 underruns\n" + summary,
         0},
        {"debug 0", {"wave"}, {"FAKE_UNDERRUNS=3", "TARNTEST_DEBUG=0"}, ran("wave"), 0},
    });
}

TEST(Runner, SummaryCountsAndExitCodeIncludeTodoPasses) {
    run_cases({
        {"one failure",
         {"wave"},
         {"FAKE_FAIL=1"},
         ran("wave") + "fake_suites.cpp:N: Test failed: fail 1\n"
                       "wave: 1 tests executed, 0 marked as todo, 1 failure.\n",
         1},
        {"two failures",
         {"wave"},
         {"FAKE_FAIL=2"},
         ran("wave") +
             "fake_suites.cpp:N: Test failed: fail 2\nfake_suites.cpp:N: Test failed: fail 1\n"
             "wave: 2 tests executed, 0 marked as todo, 2 failures.\n",
         2},
        {"passes only",
         {"wave"},
         {"FAKE_PASS=2"},
         ran("wave") + "wave: 2 tests executed, 0 marked as todo, 0 failures.\n",
         0},
        {"todo pass is a failure",
         {"wave"},
         {"FAKE_TODO_PASS=1"},
         ran("wave") + "fake_suites.cpp:N: Test succeeded inside todo block: todo pass 1\n"
                       "wave: 1 tests executed, 0 marked as todo, 1 failure.\n",
         1},
        {"all outcomes",
         {"wave"},
         {"FAKE_PASS=3", "FAKE_FAIL=1", "FAKE_TODO_PASS=1", "FAKE_TODO_FAIL=2"},
         ran("wave") + "fake_suites.cpp:N: Test failed: fail 1\n"
                       "fake_suites.cpp:N: Test succeeded inside todo block: todo pass 1\n"
                       "wave: 7 tests executed, 2 marked as todo, 2 failures.\n",
         2},
        {"todo failures only, no summary",
         {"wave"},
         {"FAKE_TODO_FAIL=3", "TARNTEST_DEBUG=0"},
         ran("wave"),
         0},
    });
}

TEST(Runner, ExitCodeIsCappedAt255) {
    // Has no expected output, as each of these runs prints hundreds of failure lines that other
    // cases already cover in form.
    struct Cap {
        const char* label;
        std::vector<std::string> env;
        int exit_code;
    };
    const Cap cases[] = {
        {"254", {"FAKE_FAIL=254"}, 254},
        {"255", {"FAKE_FAIL=255"}, 255},
        {"256", {"FAKE_FAIL=256"}, 255},
        {"300", {"FAKE_FAIL=300"}, 255},
        {"200 and 100 todo passes", {"FAKE_FAIL=200", "FAKE_TODO_PASS=100"}, 255},
    };
    for (const Cap& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome run = run_program({"wave"}, c.env);
        EXPECT_EQ(run.exit_code, c.exit_code);
    }
    // The cap concerns the exit code alone; the summary must still give the full count of 300.
    Outcome run = run_program({"wave"}, {"FAKE_FAIL=300"});
    const std::string last = "wave: 300 tests executed, 0 marked as todo, 300 failures.\n";
    // Must stop the test when the output is too short: the unsigned subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(run.output.size(), last.size());
    EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last);
}

}  // namespace
