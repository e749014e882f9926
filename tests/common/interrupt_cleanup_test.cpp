// What a signal that ends the program undoes first: every cleanup still armed, none that was
// disarmed.
#include "common/interrupt_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace kelm {
namespace {

// Makes an empty file, or leaves one that is already there as it is, since O_EXCL is not given.
// The path is returned even when the open fails.
std::string newFile(const std::filesystem::path& folder, const char* name) {
    const std::string path = (folder / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return path;
}

TEST(InterruptCleanup, ASignalRemovesTheArmedTemporaryFilesAndThenEndsTheProgram) {
    const test::TempDir dir;  // removed at the end, also when a case fails
    const std::filesystem::path& folder = dir.path();
    const std::string armed = newFile(folder, ".kelm-armed");
    const std::string disarmed = newFile(folder, ".kelm-done");
    const std::string moved = newFile(folder, ".kelm-moved");

    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The child of the previous round removed this file, so it is made anew; the other two
        // have to survive all three signals.
        newFile(folder, ".kelm-armed");
        // The signal has to end a process, so a child takes it and the parent looks at what is
        // left. The child leaves by a signal or by _exit, so its copy of dir never removes the
        // folder.
        const pid_t child = ::fork();
        if (child == 0) {
            const InterruptCleanup kept = InterruptCleanup::temporaryFile(armed);
            { const InterruptCleanup done = InterruptCleanup::temporaryFile(disarmed); }
            InterruptCleanup handedOn = InterruptCleanup::temporaryFile(moved);
            // A move hands the duty on: handedOn is no longer armed, and disarming taker leaves
            // nobody to remove the file.
            InterruptCleanup taker = std::move(handedOn);
            taker.disarm();
            if (!kept.armed() || handedOn.armed() || taker.armed()) ::_exit(3);
            cleanUpOnInterrupt();
            ::raise(signal);
            ::_exit(4);  // not reached: the signal ends the program
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that left through _exit(3) or _exit(4) was not ended by a signal; the status
        // printed tells which of the two it was.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(std::filesystem::exists(armed));
        EXPECT_TRUE(std::filesystem::exists(disarmed));
        EXPECT_TRUE(std::filesystem::exists(moved));
    }
}

}  // namespace
}  // namespace kelm
