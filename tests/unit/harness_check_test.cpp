// check(), note(), the check site and todo blocks, seen through their output and counters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.h"
#include "harness/settings.h"
#include "platform/kernel.h"

// Empty formats are deliberate here: an empty message prints no ": ".
#pragma GCC diagnostic ignored "-Wformat-zero-length"

namespace {

using Counts = std::array<LONG, 4>;  // passed, failed, todo failed, todo passed

// Copies the four counters in the order of Counts, so one comparison covers them all and also
// catches a check that was counted in the wrong place.
Counts counts() {
    return {harness::passed_count, harness::failed_count, harness::todo_failed_count,
            harness::todo_passed_count};
}

// Runs body with file descriptor 1 sent to a temporary file and returns what it wrote.
std::string capture_stdout(const std::function<void()>& body) {
    // Text still buffered from before must leave through the real output first, or it would end up
    // in the capture.
    fflush(stdout);
    FILE* file = tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    // Keeps a second descriptor for the real output, because dup2 on the next line closes what 1
    // referred to.
    int saved = dup(1);
    dup2(fileno(file), 1);
    body();
    // Needed before descriptor 1 is put back: text still in the stdio buffer would otherwise go to
    // the real output and be missing from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    // The duplicated descriptor shares its offset with the file, so after the writes it stands at
    // the end of the text.
    rewind(file);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    fclose(file);
    return text;
}

// Runs body on a new thread, which has no harness record yet.
void on_new_thread(const std::function<void()>& body) {
    // Joining at once means the body may capture locals by reference and the caller may read its
    // results without a lock.
    std::thread(body).join();
}

class Harness : public testing::Test {
  protected:
    void SetUp() override {
        // The slot is allocated by the first test that finds none and then stays for the rest of
        // the process.
        if (harness::state_slot == TLS_OUT_OF_INDEXES) harness::state_slot = TlsAlloc();
        ASSERT_NE(harness::state_slot, TLS_OUT_OF_INDEXES);
        harness::passed_count = harness::failed_count = harness::todo_failed_count =
            harness::todo_passed_count = 0;
        harness::platform_name = "windows";
        harness::debug_level = 1;
        harness::show_successes = 0;
        *harness::get_thread_state() = harness::ThreadCheckState{};
    }
    // Puts the settings back to the values SetUp uses, so tests outside this fixture do not run
    // with a changed platform name or level.
    void TearDown() override {
        harness::platform_name = "windows";
        harness::debug_level = 1;
        harness::show_successes = 0;
    }
};

TEST_F(Harness, EachOutcomePrintsItsLineAndCountsOnce) {
    struct Case {
        const char* label;
        bool in_todo;
        int show;
        std::function<int()> call;
        std::string output;
        int result;
        Counts counts;
    };
    const std::vector<Case> cases = {
        {"pass", false, 0, [] { return harness::check(1, "msg %d\n", 5); }, "", 1, {1, 0, 0, 0}},
        {"pass, successes shown",
         false,
         1,
         [] { return harness::check(1, "msg %d\n", 5); },
         "t.cpp:7: Test succeeded\n",
         1,
         {1, 0, 0, 0}},
        {"pass, negative show value",
         false,
         -1,
         [] { return harness::check(1, "msg %d\n", 5); },
         "t.cpp:7: Test succeeded\n",
         1,
         {1, 0, 0, 0}},
        {"fail",
         false,
         0,
         [] { return harness::check(0, "msg %d\n", 5); },
         "t.cpp:7: Test failed: msg 5\n",
         0,
         {0, 1, 0, 0}},
        {"fail, empty format",
         false,
         0,
         [] { return harness::check(0, ""); },
         "t.cpp:7: Test failed",
         0,
         {0, 1, 0, 0}},
        // The rule looks at the format, not at what it formats to.
        {"fail, format giving empty text",
         false,
         0,
         [] { return harness::check(0, "%s", ""); },
         "t.cpp:7: Test failed: ",
         0,
         {0, 1, 0, 0}},
        {"fail, successes shown",
         false,
         1,
         [] { return harness::check(0, "msg\n"); },
         "t.cpp:7: Test failed: msg\n",
         0,
         {0, 1, 0, 0}},
        {"todo fail",
         true,
         1,
         [] { return harness::check(0, "msg %d\n", 5); },
         "",
         1,
         {0, 0, 1, 0}},
        {"todo pass",
         true,
         0,
         [] { return harness::check(1, "msg %d\n", 5); },
         "t.cpp:7: Test succeeded inside todo block: msg 5\n",
         0,
         {0, 0, 0, 1}},
        {"todo pass, successes shown",
         true,
         1,
         [] { return harness::check(1, "msg %d\n", 5); },
         "t.cpp:7: Test succeeded inside todo block: msg 5\n",
         0,
         {0, 0, 0, 1}},
        {"todo pass, empty format",
         true,
         0,
         [] { return harness::check(1, ""); },
         "t.cpp:7: Test succeeded inside todo block",
         0,
         {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Reset for each row, so the expected counts describe that row alone and exactly one of
        // them is 1.
        harness::passed_count = harness::failed_count = harness::todo_failed_count =
            harness::todo_passed_count = 0;
        harness::show_successes = c.show;
        // Neither of the two values check() returns in these rows, so a call that never ran cannot
        // pass for a result.
        int result = -1;
        std::string output = capture_stdout([&] {
            if (c.in_todo) harness::todo_begin("windows");
            // The site has to be marked before the check, which reads file and line from the
            // thread's record when it prints.
            harness::mark_check_site("t.cpp", 7);
            result = c.call();
            if (c.in_todo) harness::todo_end("windows");
        });
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(counts(), c.counts);
    }
}

TEST_F(Harness, SiteKeepsTheBaseNameOfTheCallersText) {
    struct Case {
        const char* file;
        // Index in `file` where the printed name begins. A path that ends in a separator leaves an
        // empty name: "dir/" gives 4, and the line then starts with ":12".
        size_t base_offset;
    };
    // The last slash is at index 3, so the name starts at 4. Backslashes separate only in a path
    // without slashes, as in the Windows row.
    static const char* const mixed = "a\\b/c\\d.cpp";
    const Case cases[] = {
        {"wave", 0},
        {"suites/wave.cpp", 7},
        {"/home/x/suites/wave.cpp", 15},
        {"C:\\src\\suites\\wave.cpp", 14},
        {mixed, 4},  // cut at the last slash only: "c\d.cpp"
        {"dir/", 4},
        {"dir\\", 4},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string output = capture_stdout([&] {
            harness::mark_check_site(c.file, 12);
            harness::check(0, "");
        });
        // No copy is made: the record points into the caller's text.
        EXPECT_EQ(harness::get_thread_state()->file, c.file + c.base_offset);
        EXPECT_EQ(output, std::string(c.file + c.base_offset) + ":12: Test failed");
    }
}

TEST_F(Harness, NotePrintsOnlyAboveLevelZeroAndCountsNothing) {
    // Negative levels silence notes just as 0 does, and levels above 1 print the same text as 1. A
    // note has no space after the line number, unlike the report of a check.
    const std::pair<int32_t, std::string> cases[] = {
        {0, ""},
        {-1, ""},
        {1, "n.cpp:3:found 2 WaveIn devices\n"},
        {2, "n.cpp:3:found 2 WaveIn devices\n"},
    };
    for (const auto& [level, expected] : cases) {
        SCOPED_TRACE(level);
        harness::debug_level = level;
        std::string output = capture_stdout([] {
            harness::mark_check_site("n.cpp", 3);
            harness::note("found %d WaveIn devices\n", 2);
        });
        EXPECT_EQ(output, expected);
        EXPECT_EQ(counts(), (Counts{0, 0, 0, 0}));
    }
}

TEST_F(Harness, TodoBlocksNestAndRunTheirBodyOnce) {
    int outer_runs = 0, other_runs = 0, inner_runs = 0;
    int other_result = -1;
    TODO("windows") {
        outer_runs++;
        EXPECT_EQ(harness::get_thread_state()->todo_level, 1);
        TODO("linux") {
            other_runs++;
            EXPECT_EQ(harness::get_thread_state()->todo_level, 1);
            other_result = harness::check(0, "still inside the outer block\n");
        }
        // A matching block inside another raises the level to 2, and leaving it must bring back 1
        // and not 0, or the rest of the outer block would lose its cover.
        TODO("windows") {
            inner_runs++;
            EXPECT_EQ(harness::get_thread_state()->todo_level, 2);
        }
        EXPECT_EQ(harness::get_thread_state()->todo_level, 1);
    }
    EXPECT_EQ(harness::get_thread_state()->todo_level, 0);
    EXPECT_EQ(harness::get_thread_state()->todo_loop, 0);
    EXPECT_EQ(outer_runs, 1);
    EXPECT_EQ(other_runs, 1);
    EXPECT_EQ(inner_runs, 1);
    EXPECT_EQ(other_result, 1);
    // Only the one check in the "linux" block was made, so a body run twice would show here as
    // well as in the run counters.
    EXPECT_EQ(counts(), (Counts{0, 0, 1, 0}));
}

TEST_F(Harness, TodoBlockCountsOnlyForTheExactPlatformName) {
    struct Case {
        const char* platform_name;
        const char* block;
        bool todo;
    };
    // The comparison covers the whole name and its case: a shorter prefix or a trailing space does
    // not match.
    const Case cases[] = {
        {"windows", "windows", true},
        {"windows", "Windows", false},
        {"windows", "WINDOWS", false},
        {"windows", "win", false},
        {"windows", "window", false},
        {"windows", "windows ", false},
        {"", "", true},
        {"", "windows", false},
        {"linux", "linux", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("platform '") + c.platform_name + "', block '" + c.block + "'");
        harness::passed_count = harness::failed_count = harness::todo_failed_count =
            harness::todo_passed_count = 0;
        harness::platform_name = c.platform_name;
        int runs = 0;
        std::string output = capture_stdout([&] {
            TODO(c.block) {
                runs++;
                harness::mark_check_site("t.cpp", 1);
                harness::check(0, "x\n");
            }
        });
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(harness::get_thread_state()->todo_level, 0);
        // In a block for another platform the check behaves as if the block were not there: it
        // prints its failure and counts as failed.
        EXPECT_EQ(output, c.todo ? "" : "t.cpp:1: Test failed: x\n");
        EXPECT_EQ(counts(), c.todo ? (Counts{0, 0, 1, 0}) : (Counts{0, 1, 0, 0}));
    }
}

TEST_F(Harness, CountersStayExactWhenThreadsCheckAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::string output = capture_stdout([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            // `t` is captured by value because the loop variable changes while earlier threads are
            // still running; it also serves as the line number of each thread's site.
            threads.emplace_back([t] {
                harness::mark_check_site("thread.cpp", t);
                for (int i = 0; i < kRounds; i++) {
                    harness::check(1, "");
                    harness::check(0, "");
                    TODO("windows") {
                        harness::check(1, "");
                        harness::check(0, "");
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    });
    // Each round makes one check of every outcome, so all four counters must reach 4 * 5000 =
    // 20000. A lost update from an unprotected increment would leave one short.
    constexpr LONG n = kThreads * kRounds;
    EXPECT_EQ(counts(), (Counts{n, n, n, n}));
    // Every report reached the output, whatever the interleaving.
    size_t reports = 0;
    for (size_t at = 0; (at = output.find(": Test ", at)) != std::string::npos; at++) reports++;
    EXPECT_EQ(reports, size_t(2 * n));
}

TEST_F(Harness, SiteAndTodoStateBelongToTheCallingThread) {
    harness::ThreadCheckState* other = nullptr;
    int32_t other_level = -1;
    std::string output;
    harness::mark_check_site("main.cpp", 1);
    TODO("windows") {
        output = capture_stdout([&] {
            on_new_thread([&] {
                other = harness::get_thread_state();
                other_level = other->todo_level;
                harness::mark_check_site("thread.cpp", 2);
                harness::check(0, "from the thread\n");
            });
        });
    }
    harness::ThreadCheckState* mine = harness::get_thread_state();
    EXPECT_NE(other, mine);
    EXPECT_EQ(other_level, 0);
    // The site marked by the other thread has not replaced the one this thread set before the
    // block.
    EXPECT_STREQ(mine->file, "main.cpp");
    EXPECT_EQ(mine->line, 1);
    EXPECT_EQ(output, "thread.cpp:2: Test failed: from the thread\n");
    EXPECT_EQ(counts(), (Counts{0, 1, 0, 0}));
}

TEST_F(Harness, CheckWithoutASiteNamesAnUnknownFile) {
    std::string output = capture_stdout([] { on_new_thread([] { harness::check(0, "msg\n"); }); });
    EXPECT_EQ(output, "(unknown):0: Test failed: msg\n");
}

TEST_F(Harness, WorksWithoutAThreadLocalSlot) {
    const DWORD slot = harness::state_slot;
    harness::state_slot = TLS_OUT_OF_INDEXES;
    std::string output = capture_stdout([] {
        harness::mark_check_site("f.cpp", 3);
        harness::check(0, "no slot\n");
        TODO("windows") harness::check(0, "no slot\n");
        harness::note("traced\n");
    });
    // Restored before the expectations. SetUp would otherwise find no slot in the next test and
    // allocate another.
    harness::state_slot = slot;
    EXPECT_EQ(output, "f.cpp:3: Test failed: no slot\nf.cpp:3:traced\n");
    EXPECT_EQ(counts(), (Counts{0, 1, 1, 0}));
}

TEST_F(Harness, EveryOperationKeepsTheLastError) {
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"get_thread_state", [] { harness::get_thread_state(); }},
        {"mark_check_site", [] { harness::mark_check_site("e.cpp", 1); }},
        {"check passing", [] { harness::check(1, "x\n"); }},
        {"check failing", [] { harness::check(0, "x\n"); }},
        {"check in a todo block",
         [] {
             TODO("windows")
             harness::check(1, "x\n");
         }},
        {"note", [] { harness::note("x\n"); }},
        {"todo_begin", [] { harness::todo_begin("windows"); }},
        {"todo_next", [] { harness::todo_next(); }},
        {"todo_end", [] { harness::todo_end("windows"); }},
    };
    // Results are collected here and compared after the capture ends, because gtest prints its
    // failures to standard output and they would vanish into the temporary file.
    struct Seen {
        const char* name;
        DWORD on_record;
        DWORD on_new_record;
    };
    std::vector<Seen> seen;
    // Makes the passing checks print too, so the last error is also tested across their output.
    harness::show_successes = 1;
    capture_stdout([&] {
        for (const auto& [name, operation] : operations) {
            // An existing record, then a thread whose record the operation creates.
            SetLastError(1234);
            operation();
            // Read at once, since starting the thread below could change the value.
            DWORD on_record = GetLastError();
            DWORD on_new_record = 0;
            on_new_thread([&] {
                // A value different from 1234, set on a thread that has no record yet, so the
                // allocation inside the operation is covered too. A thread-local read that
                // succeeds resets the last error on Windows, which makes this easy to lose.
                SetLastError(ERROR_INVALID_HANDLE);
                operation();
                on_new_record = GetLastError();
            });
            seen.push_back({name, on_record, on_new_record});
        }
    });
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.on_record, 1234u);
        EXPECT_EQ(s.on_new_record, ERROR_INVALID_HANDLE);
    }
}

}  // namespace
