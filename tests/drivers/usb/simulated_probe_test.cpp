// The simulated probe's firmware as the engine meets it, and its state file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/link_settings.h"
#include "drivers/usb/kelm_dap.h"
#include "drivers/usb/kelm_link.h"
#include "sim/sim_state.h"
#include "tests/drivers/usb/usb_test_support.h"

namespace kelm {
namespace {

using testing::Bytes;

// Fixture for tests that send packets to one simulated probe. Each test gets a new fixture object
// and so a probe with no earlier connection, clock or flash contents. The tests drive it through
// the device classes, then compare the reported status with the state read directly from the
// probe.
class SimulatedProbeFirmware : public testing::SimulatedBusTest {
protected:
    // The initialiser runs before the constructor body and before SetUp, so the base class must
    // have made the bus by the end of its own constructor. The one probe added here is the one the
    // tests open as number 0.
    SimulatedProbeFirmware() : probe(bus->addProbe()) {}

    // Sends a packet exactly as given and returns the probe's status.
    ResultCode send(CKelmDevice& device, ProbePacket packet) {
        // ExchangeForStatus puts the reply into the packet it is given. Here that is the by-value
        // copy, so the caller's packet stays as built and the reply's data is lost; a test that
        // needs the data calls ExchangeForStatus itself.
        return ExchangeForStatus(device, packet);
    }
    // Needed after a packet is built or changed by hand. With a stale checksum the probe would
    // answer TransferError, as in the bad checksum case, and never reach the check the test is
    // about.
    static ProbePacket withChecksum(ProbePacket packet) {
        packet[kProbePacketChecksumOffset] = probeChecksum(packet);
        return packet;
    }

    // Shared with the bus, so a test can look at clock, chip and store behind the driver's back.
    std::shared_ptr<SimulatedProbe> probe;
};

TEST_F(SimulatedProbeFirmware, ConnectsAtEachOfTheElevenClocksOnly) {
    CKelmDap dap;
    for (const SwdClock& clock : kSwdClocks) {
        SCOPED_TRACE(clock.text);
        // One driver object goes through all the clocks with no Uninit in between, so each Init
        // must also replace the clock set by the one before.
        EXPECT_EQ(dap.Init(0, static_cast<std::int32_t>(clock.hertz)), Success);
        EXPECT_EQ(probe->clockHz(), clock.hertz);
    }
    // Zero, a value far too low, a round rate that is missing from the table and a negative one:
    // none may be rounded to a neighbouring clock.
    for (const std::int32_t odd : {0, 1, 3000000, -1}) {
        EXPECT_EQ(CKelmDap().Init(0, odd), TargetInitFailed);
    }
}

TEST_F(SimulatedProbeFirmware, TargetCommandsNeedAConnection) {
    // The plain device is used because CKelmDap connects to the target within Init, which would
    // hide the unconnected state.
    CKelmDevice raw;
    ASSERT_EQ(raw.CountProbes(kProbeVendorId, kProbeProductId), 1);
    ASSERT_EQ(raw.OpenProbe(2, 0), Success);
    EXPECT_EQ(send(raw, makeReadMemoryPacket(SEL_SWD, 0x08000000, 4)), TargetInitFailed);
    EXPECT_EQ(send(raw, makeEraseChipPacket(SEL_SWD)), TargetInitFailed);
    EXPECT_EQ(send(raw, makeRunPacket(SEL_SWD)), TargetInitFailed);
    // The same read and run packets that were refused above succeed after this one, so the
    // connection is the only thing that made the difference.
    EXPECT_EQ(send(raw, makeConnectPacket(1000000)), Success);
    EXPECT_EQ(send(raw, makeReadMemoryPacket(SEL_SWD, 0x08000000, 4)), Success);
    EXPECT_EQ(send(raw, makeRunPacket(SEL_SWD)), Success);
    EXPECT_TRUE(probe->targetRunning());
    EXPECT_EQ(send(raw, makeDisconnectPacket(SEL_SWD)), Success);
    // Disconnecting must take the permission back: the probe is still open, yet a well-formed
    // write gets the same status as before the connection.
    EXPECT_EQ(send(raw, makeWriteMemoryPacket(SEL_SWD, 0x20000000, Bytes{1})), TargetInitFailed);
}

TEST_F(SimulatedProbeFirmware, RefusesWhatItCannotCarryOut) {
    CKelmDap dap;
    // Connect first, otherwise target commands below would fail with TargetInitFailed and hide the
    // refusal being tested.
    ASSERT_EQ(dap.Init(0, 1000000), Success);
    ProbePacket badChecksum = makeEraseChipPacket(SEL_SWD);
    // Flipping one bit makes the stored checksum differ from the right one whatever its value is.
    badChecksum[kProbePacketChecksumOffset] ^= 1;
    ProbePacket unknown{};
    unknown[0] = 0x42;
    ProbePacket unknownSubCode{};
    unknownSubCode[0] = PKT_CONTROL;
    unknownSubCode[1] = 0x07;
    unknownSubCode[2] = SEL_SWD;
    ProbePacket tooLong = makeReadMemoryPacket(SEL_SWD, 0x08000000, 32);
    // Byte 7 holds the number of data bytes less one: 32 bytes are sent as 0x1F, so 0x20 asks for
    // 33, one more than a packet may carry.
    tooLong[7] = 0x20;  // 33 bytes

    struct Case {
        const char* name;
        ProbePacket packet;
        ResultCode status;
    };
    // The address cases follow from 0x1000-byte sectors in flash that ends at 0x08010000.
    // 0x08000800 lies in the middle of a sector; two sectors from 0x0800F000 would run to
    // 0x08011000. In the store, 32 bytes from 0x3FFFF0 would end at 0x400010, past its end at
    // 0x400000.
    const Case cases[] = {
        {"bad checksum", badChecksum, TransferError},
        {"unknown command", withChecksum(unknown), Failure},
        {"unknown control sub-code", withChecksum(unknownSubCode), Failure},
        {"more than 32 data bytes", withChecksum(tooLong), Failure},
        {"unknown selector", makeReadMemoryPacket(5, 0, 4), Failure},
        {"erase sectors of the store", makeEraseSectorsPacket(0, 1, 0), Failure},
        {"read of unmapped memory", makeReadMemoryPacket(SEL_SWD, 0x40000000, 4), IapOutOfBounds},
        {"write to the unique ID", makeWriteMemoryPacket(SEL_SWD, 0x1FFF0E00, Bytes{0}),
         AlgoWriteFailed},
        {"erase sectors off a sector start", makeEraseSectorsPacket(SEL_SWD, 1, 0x08000800),
         AlgoEraseSectorFailed},
        {"erase sectors beyond the flash", makeEraseSectorsPacket(SEL_SWD, 2, 0x0800F000),
         AlgoEraseSectorFailed},
        {"read beyond the store", makeReadMemoryPacket(0, 0x3FFFF0, 32), IapOutOfBounds},
    };
    // All cases share one connection, so a refusal must not end it: the target cases after it
    // would then report TargetInitFailed instead of their own status.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(dap, c.packet), c.status);
    }
    // Nothing above erased the flash.
    ASSERT_EQ(probe->chip().write(0x08000000, Bytes{0}), Success);
    // Sixteen sectors of 0x1000 bytes reach exactly to 0x08010000, the largest erase that fits.
    // The zero just written straight to the chip turns to 0xFF only if the erase really happened.
    EXPECT_EQ(send(dap, makeEraseSectorsPacket(SEL_SWD, 16, 0x08000000)), Success);
    Bytes first(1);
    ASSERT_EQ(probe->chip().read(0x08000000, first), Success);
    EXPECT_EQ(first, Bytes{0xFF});
}

TEST_F(SimulatedProbeFirmware, StoreAnswersToSelectorsZeroAndTwo) {
    CKelmLink link;
    ASSERT_EQ(link.Init(0, 0), Success);
    const Bytes data{1, 2, 3, 4, 5};
    EXPECT_EQ(send(link, makeWriteMemoryPacket(0, 0x1000, data)), Success);
    // Written through selector 0 and read through selector 2, so both must reach the same memory.
    // The packet is kept in a variable because the reply overwrites it; its data starts at byte 8,
    // which puts the five bytes at 8 to 12.
    ProbePacket read = makeReadMemoryPacket(2, 0x1000, 5);
    EXPECT_EQ(ExchangeForStatus(link, read), Success);
    EXPECT_EQ(Bytes(read.begin() + 8, read.begin() + 13), data);
    // The erase goes through the other selector than the write did, and the result is read from
    // the store itself rather than through the probe.
    EXPECT_EQ(send(link, makeEraseChipPacket(2)), Success);
    Bytes stored(5);
    ASSERT_EQ(probe->store().read(0x1000, stored), Success);
    EXPECT_EQ(stored, Bytes(5, 0xFF));
    // The store is not the target.
    Bytes flash(5);
    ASSERT_EQ(probe->chip().read(0x08000000, flash), Success);
    EXPECT_EQ(flash, Bytes(5, 0xFF));
}

// Programming needs erased flash, as on the real chip.
TEST_F(SimulatedProbeFirmware, ProgramsTheChipEndToEnd) {
    CKelmDap dap;
    ASSERT_EQ(dap.Init(0, 1000000), Success);
    Bytes page(128);
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(dap.WriteMemory(0x08001000, page.data(), 128), Success);
    // The same bytes are refused too: what counts is whether the flash is erased, not whether its
    // contents would change.
    EXPECT_EQ(dap.WriteMemory(0x08001000, page.data(), 128), AlgoWriteFailed);
    // The sector address is passed as four bytes, lowest first: 00 10 00 08 is 0x08001000, the
    // page written above.
    std::uint8_t sector[4] = {0x00, 0x10, 0x00, 0x08};
    EXPECT_EQ(dap.EraseSector(sector, 1), Success);
    EXPECT_EQ(dap.WriteMemory(0x08001000, page.data(), 128), Success);
    Bytes back(128);
    EXPECT_EQ(dap.ReadMemory(0x08001000, back.data(), 128), Success);
    EXPECT_EQ(back, page);
    Bytes sizeCode(4);
    EXPECT_EQ(dap.ReadMemory(0x1FFF0FFC, sizeCode.data(), 4), Success);
    EXPECT_EQ(sizeCode[0], 0x37);
}

// Fixture that gives each test an empty folder of its own and a path in it where no state file
// exists yet. Tests count the folder's entries to find stray files, so anything else a test puts
// there changes that count.
class SimulatorStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID and test name keep tests apart when several run at once as separate
        // processes.
        directory = std::filesystem::temp_directory_path() /
                    ("kelm_sim_state_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
        path = directory / "state.bin";
    }
    // Runs after a failed assertion too, so a test that closes the folder must open it again
    // before it can leave early.
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::filesystem::path directory;
    std::filesystem::path path;
};

// A new store reads erased (0xFF) outside what was written, whichever use reaches it first.
TEST(SimulatedStoreErased, ANewStoreIsErasedWhicheverUseComesFirst) {
    // Compares the whole block with one that is 0xFF except for the written bytes at the given
    // offset, so a stray byte anywhere fails. The written bytes must fit within the block at that
    // offset.
    const auto erasedBut = [](const Bytes& bytes, std::size_t at, const Bytes& written) {
        Bytes expected(bytes.size(), 0xFF);
        std::copy(written.begin(), written.end(), expected.begin() + static_cast<long>(at));
        return bytes == expected;
    };
    const Bytes mark{0x12, 0x34};
    {
        SimulatedStore store;  // a read first
        Bytes all(SimulatedStore::kSize);
        ASSERT_EQ(store.read(0, all), Success);
        EXPECT_TRUE(erasedBut(all, 0, {}));
    }
    {
        SimulatedStore store;  // a write first
        ASSERT_EQ(store.write(0x200000, mark), Success);
        Bytes all(SimulatedStore::kSize);
        ASSERT_EQ(store.read(0, all), Success);
        EXPECT_TRUE(erasedBut(all, 0x200000, mark));
    }
    {
        SimulatedStore store;  // a save first
        std::ostringstream saved;
        store.save(saved);
        const std::string block = saved.str();
        // The store's contents are the last kSize bytes of what is saved, whatever precedes them.
        // The size is checked first, as the iterator below would otherwise point before the start
        // of the string.
        ASSERT_GE(block.size(), SimulatedStore::kSize);
        EXPECT_TRUE(erasedBut(Bytes(block.end() - SimulatedStore::kSize, block.end()), 0, {}));
    }
}

// The file of a bench of one probe.
bool saveOne(const std::filesystem::path& path, SimulatedChip& chip, SimulatedStore& store,
             std::string& error) {
    // The empty third argument means that no other probes' data is carried along, so saving over a
    // larger bench's file this way would drop the other chips.
    const SimStateProbe probe[] = {{&chip, &store}};
    return saveSimState(path, probe, {}, error);
}
// The other probes' data is thrown away here, which suits only files with one probe.
bool loadOne(const std::filesystem::path& path, SimulatedChip& chip, SimulatedStore& store,
             std::string& error) {
    const SimStateProbe probe[] = {{&chip, &store}};
    std::string otherProbes;
    return loadSimState(path, probe, otherProbes, error);
}

TEST_F(SimulatorStateFile, ChipAndStoreSurviveASaveAndLoad) {
    SimulatedChip chip;
    SimulatedStore store;
    // Three separate areas are marked: the start of the flash, sixteen bytes at 0x1FFF0E80, and
    // the last two bytes of the store, as 0x3FFFFE + 2 is its end at 0x400000.
    ASSERT_EQ(chip.write(0x08000000, Bytes{0xDE, 0xAD}), Success);
    ASSERT_EQ(chip.write(0x1FFF0E80, Bytes(16, 0x33)), Success);
    ASSERT_EQ(store.write(0x3FFFFE, Bytes{0xBE, 0xEF}), Success);
    std::string error;
    ASSERT_TRUE(saveOne(path, chip, store, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    // New objects, so the values checked below can only have come from the file.
    SimulatedChip chipAgain;
    SimulatedStore storeAgain;
    ASSERT_TRUE(loadOne(path, chipAgain, storeAgain, error)) << error;
    Bytes flash(2), options(16), stored(2);
    ASSERT_EQ(chipAgain.read(0x08000000, flash), Success);
    ASSERT_EQ(chipAgain.read(0x1FFF0E80, options), Success);
    ASSERT_EQ(storeAgain.read(0x3FFFFE, stored), Success);
    EXPECT_EQ(flash, (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(options, Bytes(16, 0x33));
    EXPECT_EQ(stored, (Bytes{0xBE, 0xEF}));
}

// A bench's chips go into one file, saved at once; a smaller bench loads the probes it has
// and saves the others' chips back as they were; a file cut in a later probe's part is refused.
TEST_F(SimulatorStateFile, ABenchIsOneFileAndASmallerBenchKeepsTheOtherChips) {
    SimulatedChip chips[3];
    SimulatedStore stores[3];
    for (std::uint8_t n = 0; n < 3; ++n) {
        ASSERT_EQ(chips[n].write(0x08000000, Bytes{static_cast<std::uint8_t>(0xA0 + n)}), Success);
    }
    const SimStateProbe bench[] = {
        {&chips[0], &stores[0]}, {&chips[1], &stores[1]}, {&chips[2], &stores[2]}};
    std::string error;
    ASSERT_TRUE(saveSimState(path, bench, {}, error)) << error;
    // Exactly one entry also means that the save left no temporary or lock file beside the state
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory),
                            std::filesystem::directory_iterator()),
              1);

    SimulatedChip first;
    SimulatedStore firstStore;
    const SimStateProbe smaller[] = {{&first, &firstStore}};
    // Receives what the file holds for the second and third probes. It must be handed back
    // unchanged to the next save, or their chips would be lost.
    std::string otherProbes;
    ASSERT_TRUE(loadSimState(path, smaller, otherProbes, error)) << error;
    // Changes the byte next to the first probe's mark, so that the save has something new for this
    // chip: it then holds A0 55, while the other two must still read A1 FF and A2 FF.
    ASSERT_EQ(first.write(0x08000001, Bytes{0x55}), Success);
    ASSERT_TRUE(saveSimState(path, smaller, otherProbes, error)) << error;

    SimulatedChip again[3];
    SimulatedStore againStores[3];
    const SimStateProbe reloaded[] = {
        {&again[0], &againStores[0]}, {&again[1], &againStores[1]}, {&again[2], &againStores[2]}};
    ASSERT_TRUE(loadSimState(path, reloaded, otherProbes, error)) << error;
    // The string still held two probes' data from the smaller bench, so a load with a probe for
    // each part has to empty it.
    EXPECT_TRUE(otherProbes.empty());
    for (std::uint8_t n = 0; n < 3; ++n) {
        Bytes flash(2);
        ASSERT_EQ(again[n].read(0x08000000, flash), Success);
        EXPECT_EQ(flash, (Bytes{static_cast<std::uint8_t>(0xA0 + n),
                                static_cast<std::uint8_t>(n == 0 ? 0x55 : 0xFF)}))
            << "probe " << int(n);
    }

    // The missing byte is at the very end, beyond the only part this one-probe bench needs. The
    // load must therefore check the whole file before it changes a chip: the flash stays 0xFF and
    // does not become A0.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
    SimulatedChip untouched;
    SimulatedStore untouchedStore;
    const SimStateProbe one[] = {{&untouched, &untouchedStore}};
    EXPECT_FALSE(loadSimState(path, one, otherProbes, error));
    EXPECT_NE(error.find("damaged or incomplete"), std::string::npos) << error;
    Bytes flash(1);
    ASSERT_EQ(untouched.read(0x08000000, flash), Success);
    EXPECT_EQ(flash, Bytes{0xFF});
}

TEST_F(SimulatorStateFile, MissingFileKeepsANewChip) {
    SimulatedChip chip;
    SimulatedStore store;
    std::string error;
    // No file is the normal first start, not an error: the load succeeds, leaves the message empty
    // and does not touch the chip.
    EXPECT_TRUE(loadOne(path, chip, store, error));
    EXPECT_TRUE(error.empty());
    Bytes flash(4);
    ASSERT_EQ(chip.read(0x08000000, flash), Success);
    EXPECT_EQ(flash, Bytes(4, 0xFF));
}

TEST_F(SimulatorStateFile, DamagedFileIsRefusedAndChangesNothing) {
    SimulatedChip chip;
    SimulatedStore store;
    std::string error;
    ASSERT_TRUE(saveOne(path, chip, store, error));
    const auto fullSize = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, fullSize - 1);

    SimulatedChip target;
    SimulatedStore targetStore;
    // The saved chip was erased, so this mark would turn from 0x01 to 0xFF if the refused load had
    // copied even the beginning of the file.
    ASSERT_EQ(target.write(0x08000000, Bytes{0x01}), Success);
    EXPECT_FALSE(loadOne(path, target, targetStore, error));
    EXPECT_NE(error.find(path.string()), std::string::npos);
    Bytes flash(1);
    ASSERT_EQ(target.read(0x08000000, flash), Success);
    EXPECT_EQ(flash, Bytes{0x01});

    // Opening truncates the file, and the temporary stream closes at the end of the statement, so
    // the text is on disk before the load reads it.
    std::ofstream(path, std::ios::binary) << "something else entirely";
    error.clear();
    EXPECT_FALSE(loadOne(path, target, targetStore, error));
    EXPECT_FALSE(error.empty());
}

// Saves as an ordinary user in a child process (root may create files anywhere): whether the
// save succeeded, or nothing when the child could not run.
std::optional<bool> saveAsOrdinaryUser(const std::filesystem::path& path, SimulatedChip& chip,
                                       SimulatedStore& store) {
    // The child works on its own copy of the parent's memory, so chip and store need no passing
    // on, and its change of user leaves the test process as it was.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Exit status 3 keeps this failure apart from the save's own 0 and 1. The child leaves
        // through _exit, so it does not run the test program's exit handlers or flush its copied
        // output buffers.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::string error;
        ::_exit(saveOne(path, chip, store, error) ? 0 : 1);
    }
    int status = 0;
    // A failed fork is tested first, since waitpid with -1 would wait for any child. A child
    // killed by a signal or ending with a status above 1 says nothing about the save.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 0;
}

TEST_F(SimulatorStateFile, FailedSaveKeepsThePreviousFile) {
    SimulatedChip chip;
    SimulatedStore store;
    std::string error;
    ASSERT_TRUE(saveOne(path, chip, store, error));
    const auto before = std::filesystem::file_size(path);
    // No temporary file can be created in a folder closed to the saving user.
    std::filesystem::permissions(path, std::filesystem::perms::all);
    // Nobody may write to the folder, but everyone may pass through it. With the file itself
    // opened to all, creating a new file is the step that fails. Root would ignore these
    // permissions, hence the save by an ordinary user.
    std::filesystem::permissions(
        directory, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);
    // The chip now differs from the file, so the reload at the end can tell the old contents
    // (0xFF) from the new (0x00).
    ASSERT_EQ(chip.write(0x08000000, Bytes{0}), Success);
    const std::optional<bool> saved = saveAsOrdinaryUser(path, chip, store);
    // Restored before the checks, so that the file can be read again and TearDown can delete the
    // folder even when a check fails.
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
    // An empty result, meaning the child could not run, fails here as well and is not taken for a
    // refused save.
    EXPECT_EQ(saved, std::optional<bool>(false));
    EXPECT_EQ(std::filesystem::file_size(path), before);
    SimulatedChip reloaded;
    ASSERT_TRUE(loadOne(path, reloaded, store, error));
    Bytes flash(1);
    ASSERT_EQ(reloaded.read(0x08000000, flash), Success);
    EXPECT_EQ(flash, Bytes{0xFF});
}

// A state file is a regular file: anything else is refused at once, before it is read,
// written or locked (reading a FIFO would wait for a writer, /dev/zero never ends).
TEST_F(SimulatorStateFile, FoldersFifosAndDevicesAreRefusedAtOnce) {
    const std::filesystem::path folder = directory / "folder";
    std::filesystem::create_directory(folder);
    const std::filesystem::path fifo = directory / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        const char* words;
    };
    const Case cases[] = {{folder, "is a folder"},
                          {fifo, "is a FIFO"},
                          {"/dev/zero", "is a device or other special file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        SimulatedChip chip;
        SimulatedStore store;
        std::string error;
        SimStateUse use;
        EXPECT_FALSE(use.acquire(c.path, std::chrono::milliseconds(0), error));
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        // Cleared between the calls so that acquire, load and save must each give the reason
        // themselves.
        error.clear();
        EXPECT_FALSE(loadOne(c.path, chip, store, error));
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        error.clear();
        EXPECT_FALSE(saveOne(c.path, chip, store, error));
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
    // A save that renamed a finished file over the path would have replaced the FIFO with a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(SimulatorStateFile, ASecondUserWaitsForTheFirstOrIsRefusedAsInUse) {
    // Held by pointer so that the thread below can end the use by destroying it. The state file
    // does not exist yet, and acquiring it must work all the same.
    auto first = std::make_unique<SimStateUse>();
    std::string error;
    ASSERT_TRUE(first->acquire(path, std::chrono::milliseconds(0), error)) << error;

    SimStateUse second;
    EXPECT_FALSE(second.acquire(path, std::chrono::milliseconds(0), error));
    EXPECT_NE(error.find("in use by another process"), std::string::npos) << error;

    // Releases after 200 ms, well within the 10 seconds the second user is ready to wait.
    std::thread releaser([&first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first.reset();
    });
    int waits = 0;
    error.clear();
    // The object that was just refused is used again, so a failed acquire must leave it usable.
    // The callback is expected once for the whole wait, not once for each attempt.
    EXPECT_TRUE(second.acquire(path, std::chrono::seconds(10), error, [&waits] { ++waits; }))
        << error;
    releaser.join();
    EXPECT_EQ(waits, 1);
}

TEST_F(SimulatorStateFile, ASymbolicLinkIsFollowedAndSharesTheLockOfItsFile) {
    const std::filesystem::path link = directory / "link.state";
    // The target is a bare file name, which is resolved from the link's own folder and so means
    // the state file beside it. That file does not exist yet, so the lock is first taken through a
    // dangling link.
    std::filesystem::create_symlink(path.filename(), link);
    SimulatedChip chip;
    SimulatedStore store;
    ASSERT_EQ(chip.write(0x08000000, Bytes{0x42}), Success);
    std::string error;
    SimStateUse throughLink;
    ASSERT_TRUE(throughLink.acquire(link, std::chrono::milliseconds(0), error)) << error;
    SimStateUse direct;
    // Both users are in one process, so the lock must also keep out a second holder within the
    // same process.
    EXPECT_FALSE(direct.acquire(path, std::chrono::milliseconds(0), error));

    // Saved through the link and loaded by the real path: the data must land in the target, and
    // the link must not be replaced by a regular file.
    ASSERT_TRUE(saveOne(link, chip, store, error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    SimulatedChip reloaded;
    ASSERT_TRUE(loadOne(path, reloaded, store, error)) << error;
    Bytes flash(1);
    ASSERT_EQ(reloaded.read(0x08000000, flash), Success);
    EXPECT_EQ(flash, Bytes{0x42});
}

// Saves that run at the same time each use a temporary file of their own.
TEST_F(SimulatorStateFile, SavesAtTheSameTimeDoNotCollide) {
    SimulatedChip chip;
    SimulatedStore store;
    std::vector<std::thread> savers;
    // The threads only count their failures; the check follows once all are joined. Four threads
    // with two rounds each make eight saves to one path.
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        savers.emplace_back([&] {
            for (int round = 0; round < 2; ++round) {
                std::string error;
                if (!saveOne(path, chip, store, error)) ++failures;
            }
        });
    }
    for (std::thread& saver : savers) saver.join();
    EXPECT_EQ(failures.load(), 0);
    std::string error;
    // A file mixed from two saves would be refused as damaged, so a successful load shows that one
    // save's file was put in place whole.
    EXPECT_TRUE(loadOne(path, chip, store, error)) << error;
    // Only the state file may remain, so each of the eight temporary files must be gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1);
}

}  // namespace
}  // namespace kelm
