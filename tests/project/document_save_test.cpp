/*
 * Saves a project document to real files in a temporary directory and then checks the file, the
 * returned outcome and what the fake user interface recorded. The fixture first opens a 1000-byte
 * .bin, so a test starts with an image loaded, an empty log and one directory entry already
 * present. Counts of directory entries include that file, and an extra entry means a temporary
 * file stayed behind. Cases about permissions go through a helper that forks when run as root, and
 * the FIFO case pairs the save with a reader thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "project/kelm_programmer_doc.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

// Saves `path` with the rights of an ordinary user: root may write into any file, so as root
// the save runs in a child process that has given up its rights. Nothing when that user cannot
// reach the file.
std::optional<FileOutcome> saveAsOrdinaryUser(CKelmProgrammerDoc& doc, const std::string& path) {
    // Without root rights the file modes already bind this process, so the save can run here and
    // doc's user interface sees it directly.
    if (::geteuid() != 0) return doc.saveDocument(path);
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    // The child works on a copy of doc, so messages and log lines it produces do not reach the
    // parent's objects; the outcome comes back only through the pipe. If fork fails, the code
    // below reads an immediate end of file and returns nothing.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The group goes first: once setuid has dropped root, setgid would no longer be permitted.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        if (::access(path.c_str(), F_OK) != 0) ::_exit(2);  // e.g. a private temporary directory
        const FileOutcome outcome = doc.saveDocument(path);
        // One status digit followed by the message: a status of value 2 with the text "No" travels
        // as "2No". The parent takes exactly one character as the status, so this holds while the
        // FileStatus values stay below 10.
        const std::string reply =
            std::to_string(static_cast<int>(outcome.status)) + outcome.message;
        // The reply counts as sent only if one write takes it whole. Leaving by _exit skips the
        // static destructors and the stdio flushing that belong to the parent.
        const bool sent =
            ::write(channel[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    // The parent's own write end has to be closed before this loop, since end of file comes only
    // when the last writer closes. Draining before waitpid also keeps a long reply from blocking
    // the child on a full pipe.
    std::string reply;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    // Exit code 1 (rights not dropped, or reply not sent) and 2 (path out of reach) both end here
    // as no value, which keeps them apart from a save that ran and reported a failure.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || reply.empty()) {
        return std::nullopt;
    }
    return FileOutcome{static_cast<FileStatus>(reply[0] - '0'), reply.substr(1)};
}

class SaveTest : public ::testing::Test {
protected:
    SaveTest() {
        doc.setUi(&ui);
        std::vector<std::uint8_t> bytes(1000, 0x5A);
        test::writeBytes(dir.file("fw.bin"), bytes);
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // does not allow that. The log and activations that opening leaves are cleared next, so
        // tests can count entries from zero.
        EXPECT_TRUE(doc.OnOpenDocument(dir.file("fw.bin")).done());
        ui.log.clear();
        ui.activated.clear();
    }

    // doc works with the pointer given to setUi, so ui is declared before it and destroyed after
    // it.
    test::TempDir dir;
    test::FakeDocumentUi ui;
    CKelmProgrammerDoc doc;
};

// The same .bin extension gives two contents: the project image on the program memory tab, the
// read-back buffer on the target memory tab.
TEST_F(SaveTest, BinExportFollowsTheActiveTab) {
    doc.readBackBuffer()[0] = 0x3C;
    ui.tab = MainTab::ProgramMemory;
    ASSERT_TRUE(doc.saveDocument(dir.file("image.bin")).done());
    const std::vector<std::uint8_t> image = test::readBytes(dir.file("image.bin"));
    // The 1000 loaded bytes are exported as 1024: index 999 is the last loaded byte, and the 0xFF
    // at index 1000 is padding.
    EXPECT_EQ(image.size(), 1024u);  // imageSize
    EXPECT_EQ(image[999], 0x5A);
    EXPECT_EQ(image[1000], 0xFF);

    ui.tab = MainTab::TargetMemory;
    // The target export consults the recorded extent as well as the buffer, so filling the buffer
    // alone would not be enough for this save.
    doc.readBackExtent().restart(0x08000000);
    doc.readBackExtent().markRead(0, 0x10000);  // as Read Data leaves it
    ASSERT_TRUE(doc.saveDocument(dir.file("target.bin")).done());
    const std::vector<std::uint8_t> target = test::readBytes(dir.file("target.bin"));
    EXPECT_EQ(target.size(), 0x10000u);  // flashSize
    EXPECT_EQ(target[0], 0x3C);
    EXPECT_EQ(ui.passwordQuestions, 0);
    EXPECT_TRUE(ui.messages.empty());
}

// The target's export holds chip data only: the part that was read, or nothing at all.
TEST_F(SaveTest, TargetExportWritesOnlyWhatWasRead) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> read;  // offset, length
        std::size_t written;                                   // 0: refused
        const char* reason;
    };
    // With an origin 0x1000 into a 0x10000-byte flash, 0xF000 bytes reach exactly its end. The
    // third case leaves 0x80 to 0x200 unread, and that gap is refused rather than filled in.
    const Case cases[] = {
        {"nothing read", {}, 0, "run Read Data first"},
        {"Read Data up to the end of the flash", {{0, 0xF000}}, 0xF000, nullptr},
        {"pages in parts (Verify)", {{0, 0x80}, {0x200, 0x80}}, 0, "some pages of the target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc.readBackExtent().restart(0x08001000);
        for (const auto& [offset, length] : c.read) doc.readBackExtent().markRead(offset, length);
        const std::string path = dir.file("target.bin");
        // The cases share one path, so a file from an earlier case would spoil the check that a
        // refusal creates nothing.
        std::filesystem::remove(path);
        const FileOutcome outcome = doc.exportBinary(path, MainTab::TargetMemory);
        if (c.written == 0) {
            EXPECT_EQ(outcome.status, FileStatus::NothingDone);
            EXPECT_NE(outcome.message.find(c.reason), std::string::npos) << outcome.message;
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            ASSERT_TRUE(outcome.done()) << outcome.message;
            EXPECT_EQ(test::readBytes(path).size(), c.written);
        }
    }
}

TEST(ReadBackExtentTest, PartsMergeAndAnswerWhatWasRead) {
    ReadBackExtent extent;
    EXPECT_FALSE(extent.origin());
    extent.restart(0x08000000);
    extent.markRead(0x100, 0x80);
    extent.markRead(0x000, 0x80);
    extent.markRead(0x080, 0x80);  // joins the two
    extent.markRead(0x400, 0x10);
    extent.markRead(0x3F8, 0x10);  // overlaps the last
    // markRead takes an offset and a length, while parts() gives start and exclusive end in
    // ascending order. 0x400 + 0x10 ends at 0x410 and the later 0x3F8 + 0x10 ends at 0x408, inside
    // it, so the merged part runs from 0x3F8 to 0x410.
    const std::vector<std::pair<std::size_t, std::size_t>> parts = {{0, 0x180}, {0x3F8, 0x410}};
    EXPECT_EQ(extent.parts(), parts);
    for (const auto& [offset, read] : std::vector<std::pair<std::size_t, bool>>{
             {0, true}, {0x17F, true}, {0x180, false}, {0x3F7, false}, {0x40F, true},
             {0x410, false}}) {
        EXPECT_EQ(extent.wasRead(offset), read) << offset;
    }
    // restart drops the parts and sets a new origin; clear below drops the origin too, back to the
    // state of a new object.
    extent.restart(0x08001000);
    EXPECT_TRUE(extent.empty());
    EXPECT_EQ(extent.origin(), 0x08001000u);
    extent.clear();
    EXPECT_FALSE(extent.origin());
}

TEST_F(SaveTest, NothingToWriteLeavesAnExistingFileUntouched) {
    struct Case {
        const char* what;
        const char* name;
        MainTab tab;
        std::uint32_t password;
        // No value stands for a cancelled question. A wrong answer is a value that differs from
        // the password, and it is the one case here that also raises a message.
        std::optional<std::uint32_t> answer;
        const char* reason;
        const char* message;
    };
    const Case cases[] = {
        {"option bytes tab", "out.bin", MainTab::OptionBytes, 0, {}, "OPTION BYTES tab", nullptr},
        {"password cancelled",
         "out.bin",
         MainTab::ProgramMemory,
         0x1234,
         {},
         "password was not given or was wrong",
         nullptr},
        {"wrong password", "out.bin", MainTab::ProgramMemory, 0x1234, 0x1235,
         "password was not given or was wrong", "Password Error!"},
        {"unknown extension",
         "out.txt",
         MainTab::ProgramMemory,
         0,
         {},
         "Only .kmf and .bin",
         nullptr},
        {"hex", "out.hex", MainTab::ProgramMemory, 0, {}, "Only .kmf and .bin", nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        // Written afresh for each case, so damage done by one case cannot be mistaken for the
        // result of the next.
        test::writeText(path, "keep me");
        ui.tab = c.tab;
        ui.password = c.answer;
        ui.messages.clear();
        ui.log.clear();
        doc.record().set(field::filePassword, c.password);

        const FileOutcome outcome = doc.saveDocument(path);
        EXPECT_EQ(outcome.status, FileStatus::NothingDone) << c.what;
        // A refusal is logged in exactly one line, which must give both the reason and the
        // assurance that the file was kept.
        ASSERT_EQ(ui.log.size(), 1u) << c.what;
        EXPECT_NE(ui.log[0].find(c.reason), std::string::npos) << ui.log[0];
        EXPECT_NE(ui.log[0].find("left as it was"), std::string::npos) << ui.log[0];
        EXPECT_EQ(ui.messages.size(), c.message ? 1u : 0u) << c.what;
        if (c.message) {
            EXPECT_EQ(ui.messages[0], c.message);
        }
        std::vector<std::uint8_t> kept = test::readBytes(path);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me") << c.what;
    }
    // Nothing beside the files either: no temporary file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

TEST_F(SaveTest, EmptyImageExportCreatesNoFile) {
    // The fixture has loaded an image, so it must be cleared first to reach the refusal for an
    // empty one.
    doc.clearImage();
    const FileOutcome outcome = doc.saveDocument(dir.file("empty.bin"));
    EXPECT_EQ(outcome.status, FileStatus::NothingDone);
    EXPECT_NE(outcome.message.find("The image is empty."), std::string::npos) << outcome.message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.bin")));
}

TEST_F(SaveTest, ProtectedExportAsksFirstAndWritesWithTheRightPassword) {
    // The highest 32-bit value is an ordinary password here: it leads to a question and has to be
    // answered with the same value.
    doc.record().set(field::filePassword, 0xFFFFFFFF);
    ui.password = 0xFFFFFFFF;
    ASSERT_TRUE(doc.saveDocument(dir.file("out.bin")).done());
    EXPECT_EQ(ui.passwordQuestions, 1);
    EXPECT_EQ(test::readBytes(dir.file("out.bin")).size(), 1024u);

    // Saving a .kmf never asks.
    ASSERT_TRUE(doc.saveDocument(dir.file("out.kmf")).done());
    EXPECT_EQ(ui.passwordQuestions, 1);
}

TEST_F(SaveTest, ReplacesAnExistingFileWholeAndKeepsItsPermissions) {
    const std::string path = dir.file("out.bin");
    // The old file is longer than the 1024 bytes to be saved, so writing over it without dropping
    // the rest would leave 5000 bytes and be noticed.
    test::writeBytes(path, std::vector<std::uint8_t>(5000, 0x00));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(doc.saveDocument(path).done());
    EXPECT_EQ(test::readBytes(path).size(), 1024u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST_F(SaveTest, AFailedWriteReportsAndLeavesTheTargetAlone) {
    // The target is a directory: renaming over it fails after the data were written.
    const std::string path = dir.file("taken.bin");
    // A directory under the target's name lets everything up to the rename succeed, so this
    // exercises the late failure and the removal of the temporary file.
    std::filesystem::create_directory(path);
    const FileOutcome outcome = doc.saveDocument(path);
    EXPECT_EQ(outcome.status, FileStatus::Failed);
    ASSERT_EQ(ui.messages.size(), 1u);
    // rfind with position 0 tests for a prefix, leaving the system's own reason after it open.
    EXPECT_EQ(ui.messages[0].rfind("Cannot save " + path + ". ", 0), 0u) << ui.messages[0];
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

    const FileOutcome missing = doc.saveDocument(dir.file("no/such/dir/out.bin"));
    EXPECT_EQ(missing.status, FileStatus::Failed);
    EXPECT_NE(missing.message.find("folder " + dir.file("no/such/dir/") + " cannot be written"),
              std::string::npos)
        << missing.message;
}

// The file is replaced by a rename, which does not look at the file's own permissions.
TEST_F(SaveTest, AWriteProtectedFileIsRefusedAndKept) {
    const std::string path = dir.file("locked.bin");
    test::writeText(path, "protected");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // With the directory open to everyone, only the mode of the file itself can be the ground for
    // refusal.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // the directory itself is writable

    const std::optional<FileOutcome> saved = saveAsOrdinaryUser(doc, path);
    ASSERT_TRUE(saved.has_value()) << "an ordinary user must reach " << path;
    const FileOutcome& outcome = *saved;
    EXPECT_EQ(outcome.status, FileStatus::Failed) << outcome.message;
    EXPECT_EQ(outcome.message,
              "Cannot save " + path + ". The file is write-protected (Permission denied).");
    const std::vector<std::uint8_t> kept = test::readBytes(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "protected");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST_F(SaveTest, ASaveThroughASymbolicLinkReplacesTheFileItNames) {
    std::filesystem::create_directory(dir.path() / "real");
    const std::string real = dir.file("real/firmware.bin");
    test::writeText(real, "old");
    const std::string link = dir.file("link.bin");
    // The link's target is relative, so it is resolved from the directory holding the link and not
    // from the working directory.
    std::filesystem::create_symlink("real/firmware.bin", link);

    ASSERT_TRUE(doc.saveDocument(link).done());
    // A rename over the link's own name would have turned it into a regular file and left the old
    // content in real/firmware.bin.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::readBytes(real).size(), 1024u);
}

TEST_F(SaveTest, ANameCloseToTheLengthLimitSaves) {
    // The name is 254 characters long, one below the usual limit of 255, so a temporary name
    // formed by adding a suffix of several characters to it would be too long.
    const std::string path = dir.file(std::string(250, 'n') + ".bin");
    ASSERT_TRUE(doc.saveDocument(path).done());
    EXPECT_EQ(test::readBytes(path).size(), 1024u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// No temporary file can go beside the target, so it cannot be replaced atomically: it is
// refused, not emptied.
TEST_F(SaveTest, AWritableFileInAFolderClosedToNewFilesIsRefusedAndKept) {
    const std::string path = dir.file("kept.bin");
    test::writeText(path, "kept");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // Mode 0555 still lets users enter the directory and write the existing file, but creating a
    // new entry is denied.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);

    const std::optional<FileOutcome> saved = saveAsOrdinaryUser(doc, path);
    // Restored before the checks that may leave the test early, so that the directory can be
    // emptied again during cleanup.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(saved.has_value()) << "an ordinary user must reach " << path;
    EXPECT_EQ(saved->status, FileStatus::Failed) << saved->message;
    EXPECT_NE(saved->message.find("new file can be created in its folder"), std::string::npos)
        << saved->message;
    const std::vector<std::uint8_t> kept = test::readBytes(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
}

// Reads everything from a FIFO on its own thread, as a program at the far end of a pipe would.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : thread_([this, path] {
              const int fd = ::open(path.c_str(), O_RDONLY);
              if (fd < 0) return;
              char buffer[4096];
              for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received_ += n;
              ::close(fd);
          }) {}
    // The join makes the count final and visible to this thread, so received_ needs no lock. It
    // must be called before destruction, because destroying a std::thread that is still joinable
    // ends the process.
    std::size_t finish() {
        thread_.join();
        return received_;
    }

private:
    // Declared before thread_ because members are initialised in this order: the thread starts
    // adding to the count as soon as it exists.
    std::size_t received_ = 0;
    std::thread thread_;
};

// Targets other than regular files are written as they are, never renamed over.
TEST_F(SaveTest, ADeviceOrAFifoIsWrittenDirectlyAndStaysWhatItWas) {
    const std::string fifo = dir.file("pipe.bin");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // A FIFO without a reader is refused at once instead of waiting for one.
    const FileOutcome noReader = doc.saveDocument(fifo);
    EXPECT_EQ(noReader.status, FileStatus::Failed);
    EXPECT_NE(noReader.message.find("program is reading the FIFO"), std::string::npos)
        << noReader.message;

    // Opening both ends in turn: the reader's open waits for the writer's.
    FifoReader reader(fifo);
    FileOutcome sent;
    // The reader thread may not have reached its open yet, and a save without a reader is refused
    // at once. Up to 500 tries with 10 ms between them allow it about five seconds.
    for (int attempt = 0; attempt < 500; ++attempt) {
        sent = doc.saveDocument(fifo);
        if (sent.done()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(sent.done()) << sent.message;
    // If no save got through, the reader may still wait in open. Opening and closing a write end
    // gives it an end of file, so the join below can return; O_NONBLOCK keeps this open from
    // waiting itself.
    if (!sent.done()) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // frees the reader
    EXPECT_EQ(reader.finish(), sent.done() ? 1024u : 0u);

    // A device by a name that says what to write.
    const std::string full = dir.file("full.bin");
    // /dev/full accepts being opened but fails writes with ENOSPC, which gives a full disk on
    // demand. The link supplies the .bin ending that selects the export.
    std::filesystem::create_symlink("/dev/full", full);
    const FileOutcome noSpace = doc.saveDocument(full);
    EXPECT_EQ(noSpace.status, FileStatus::Failed);
    EXPECT_NE(noSpace.message.find("No space left on device"), std::string::npos)
        << noSpace.message;

    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(full));
    // Three entries: fw.bin, the FIFO and the link.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST_F(SaveTest, SavingChangesNeitherCreateTimeNorFileName) {
    // A copy is needed, as projectBuffer() points at the live data that the save might alter.
    const std::vector<std::uint8_t> before(doc.projectBuffer(), doc.projectBuffer() + 0x400);
    ASSERT_TRUE(doc.saveDocument(dir.file("p.kmf")).done());
    EXPECT_EQ(std::memcmp(before.data(), doc.projectBuffer(), 0x400), 0);
    // The record keeps the name of the file that was opened, not p.kmf.
    EXPECT_EQ(doc.record().fileName(), "fw.bin");
}

}  // namespace
}  // namespace kelm
