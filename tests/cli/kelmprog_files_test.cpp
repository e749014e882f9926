// kelmprog info and convert, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/version.h"
#include "project/kelm_programmer_doc.h"
#include "tests/support/run_program.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

// Runs the built kelmprog as a separate process in a temporary folder and judges it by its exit
// status, its two output streams and the files it leaves behind. Input comes from the test data
// folder or is written on the spot, and the output of one conversion is often the input of the
// next run, which makes the checks round trips. Refusals share one helper that ties status 2 to a
// single line on stderr; where a target file is at stake, the test then looks that it is unchanged
// or absent. Expected sizes, sums and offsets belong to the data files, so both change together.
const std::string kData = KELM_TEST_DATA_DIR;

class KelmprogTest : public ::testing::Test {
protected:
    // The temporary folder is the working directory of the process, so a relative name in the
    // arguments means a file in there. Environment entries have the form NAME=value, as in
    // KELM_FILE_KEY=0011.
    test::ProgramRun run(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {}) {
        return test::runProgram(KELMPROG_PATH, arguments, dir.path().string(), environment);
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    // The three lines of an open.
    static std::string openLines(const std::string& path, const char* size, const char* checksum,
                                 const char* crc) {
        // The program echoes the path as it was given, so `path` has to be the very string passed
        // on the command line. The numbers are text of eight digits because the comparison
        // includes the leading zeros: 0x180 is written "00000180".
        return "Path of file opened : " + path + ", Size: 0x" + size + "\nChecksum value is 0x" +
               checksum + "\nCRC16 value is 0x" + crc + "\n";
    }

    // A refusal: exit status 2, nothing but one line on stderr holding `words`.
    static void expectRefused(const test::ProgramRun& r, const std::string& words) {
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // rfind with position 0 can match at the start of the text and nowhere else, so a result
        // of 0 means that stderr begins with the program's name.
        EXPECT_EQ(r.err.rfind("kelmprog: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
    }

    // GoogleTest builds a new fixture object for each test, so files written by one test are not
    // seen by another, and names such as out.bin can be reused freely.
    test::TempDir dir;
};

TEST_F(KelmprogTest, InfoPrintsTheThreeLinesOfTheOpenAndTheImageStart) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::string hex = kData + "/blinky.hex";
    const std::string bin = kData + "/firmware.bin";
    // A HEX file carries its own addresses, while a .bin file starts at 0x08000000 unless
    // --address moves it. The address is accepted with or without 0x and before or after the file
    // name. Size, checksum and CRC of firmware.bin stay the same at both addresses, so the address
    // does not enter them.
    const Case cases[] = {
        {{"info", hex},
         openLines(hex, "00000180", "00015ADC", "0000921C") + "Start address is 0x08000000\n"},
        {{"info", bin},
         openLines(bin, "00000080", "00004CA6", "00008125") + "Start address is 0x08000000\n"},
        {{"info", bin, "--address", "08004000"},
         openLines(bin, "00000080", "00004CA6", "00008125") + "Start address is 0x08004000\n"},
        {{"info", "--address", "0x08004000", bin},
         openLines(bin, "00000080", "00004CA6", "00008125") + "Start address is 0x08004000\n"},
    };
    for (const Case& c : cases) {
        const test::ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // The whole output is compared, so an additional line or a changed order fails as well.
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
    }
}

// The example firmware as S-records and as an ELF program: info, convert and a download see
// the same image as from its HEX file.
TEST_F(KelmprogTest, SRecordAndElfFilesWorkAsTheHexFileDoes) {
    // This is the example firmware of 0x80 bytes, a different file from the blinky.hex in the test
    // data folder, whose image has 0x180 bytes. The sums expected below fit the example alone.
    const std::string hex = KELM_SOURCE_DIR "/examples/blinky.hex";
    ASSERT_EQ(run({"convert", hex, file("from-hex.bin")}).exitStatus, 0);
    const std::vector<std::uint8_t> image = test::readBytes(file("from-hex.bin"));
    for (const char* name : {"blinky.s37", "blinky.elf"}) {
        SCOPED_TRACE(name);
        const std::string path = kData + "/formats/" + name;
        const test::ProgramRun info = run({"info", path});
        EXPECT_EQ(info.out, openLines(path, "00000080", "0000189C", "0000DE2C") +
                                "Start address is 0x08000000\n");
        // Both formats write to the same out.bin. The assertion ends the test when a conversion
        // fails; otherwise the second pass could compare the bytes left by the first and pass
        // wrongly.
        ASSERT_EQ(run({"convert", path, file("out.bin")}).exitStatus, 0);
        EXPECT_EQ(test::readBytes(file("out.bin")), image);
    }
    const test::ProgramRun download =
        run({"--simulate", "--file", kData + "/formats/blinky.elf", "download"});
    EXPECT_EQ(download.exitStatus, 0) << download.out << download.err;
    EXPECT_NE(download.out.find("Verify OK."), std::string::npos) << download.out;
}

// Output that cannot be written is status 2, also after an operation that failed.
TEST_F(KelmprogTest, AStandardOutputThatCannotBeWrittenEndsWithStatus2) {
    // The third command verifies against a simulated chip that was never programmed, so the verify
    // fails, which alone would give status 1. Expecting 2 shows that the lost output takes
    // precedence.
    const std::vector<std::string> commands = {
        "info " + kData + "/blinky.hex",
        "--simulate --file " + kData + "/blinky.hex download",
        "--simulate --file " + kData + "/blinky.hex connect verify",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // The shell receives the program as $0 and the command as $1. Leaving $1 unquoted splits
        // it at spaces into separate arguments, so the data path must not contain any. Because of
        // exec the program replaces the shell and its own exit status is the one seen. Writing to
        // /dev/full fails as on a full disk.
        const test::ProgramRun r = test::runProgram(
            "/bin/sh", {"-c", "exec \"$0\" $1 > /dev/full", KELMPROG_PATH, command},
            dir.path().string());
        expectRefused(r, "the output cannot be written to the standard output");
    }
}

TEST_F(KelmprogTest, FilesThatCannotBeLoadedEndWithStatus2AndOneLine) {
    test::writeText(file("empty.bin"), "");
    test::writeText(file("notes.txt"), "hello");
    // Both records have a correct checksum, so the record type is the one thing left to complain
    // about. For the second line, 03 + 00 + 00 = 03 and its complement is FC; for the first, 04 +
    // 00 + 00 + 01 = 05 gives FA.
    test::writeText(file("bad.s19"), "S104000001FA\nS4030000FC\n");
    test::writeText(file("bad.elf"), "hello");
    struct Case {
        std::string path;
        std::string words;
    };
    // missing.hex is deliberately not created. notes.txt has contents, so it is refused for its
    // extension and not for being empty.
    const Case cases[] = {
        {kData + "/bad_checksum.hex", "Line 3: the checksum is wrong."},
        {file("bad.s19"), "Line 2: 'S4' is not a record type."},
        {file("bad.elf"), "The file is not an ELF file."},
        {file("missing.hex"), "The file cannot be opened (No such file or directory)."},
        {file("empty.bin"), "The file is empty."},
        {file("notes.txt"),
         "Its extension is not .bin, .hex, .kmf, .srec, .s19, .s28, .s37, .mot, .elf or .axf."},
    };
    for (const Case& c : cases) {
        const test::ProgramRun r = run({"info", c.path});
        expectRefused(r, c.words);
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;  // the reason names the file
        // The lines of an open belong to a file that was loaded, so a refused one must not print
        // even the first of them.
        EXPECT_EQ(r.out.find("Path of file opened"), std::string::npos) << r.out;
    }
}

TEST_F(KelmprogTest, BadUsageEndsWithStatus2AndOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string words;
    };
    // None of the files named here exist in the working directory. Getting a message about the
    // arguments instead of a missing file shows that the arguments are checked first. 0800G000 has
    // a digit that is not hexadecimal, and 123456789 has nine digits, one more than a 32-bit
    // address can hold.
    const Case cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "frobnicate"},
        {{"info"}, "FILE is required"},
        {{"convert", "a.hex"}, "OUT is required"},
        {{"info", "x.bin", "--address", "0800G000"}, "'0800G000' is not a hexadecimal number"},
        {{"info", "x.bin", "--address", "123456789"}, "is not a hexadecimal number"},
        {{"convert", "a.kmf", "b.bin", "--password"}, "--password"},
    };
    for (const Case& c : cases) {
        const test::ProgramRun r = run(c.arguments);
        expectRefused(r, c.words);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(KelmprogTest, HelpExplainsTheCommands) {
    const test::ProgramRun r = run({"--help"});
    EXPECT_EQ(r.exitStatus, 0);
    for (const char* words : {"info", "convert", ".kmf", "Exit status: 2"}) {
        EXPECT_NE(r.out.find(words), std::string::npos) << words;
    }
    // Every option under a group's heading (only help and version stay apart), and an example
    // for each group.
    for (const char* group : {"Connection", "Image", "Production", "Simulation"}) {
        // The text looked for joins the heading to the first option below it, so a group whose
        // heading stands without options fails.
        EXPECT_NE(r.out.find("\n" + std::string(group) + ":\n  -"), std::string::npos) << group;
        EXPECT_NE(r.out.find("\n" + std::string(group) + " examples:\n  kelmprog "),
                  std::string::npos)
            << group;
    }
    const std::size_t options = r.out.find("\nOptions:\n");
    // Without the heading, substr would get npos as its start and throw, so the test has to end
    // here.
    ASSERT_NE(options, std::string::npos) << r.out;
    // The piece begins with the line break before the heading and stops in front of the line break
    // that ends the last option.
    const std::string ungrouped = r.out.substr(options, r.out.find("\n\n", options) - options);
    // Three line breaks mean two option lines: one break before the heading, one after it and one
    // after the first option. A third option left without a group, or a description wrapped onto
    // another line, raises the count.
    EXPECT_EQ(std::count(ungrouped.begin(), ungrouped.end(), '\n'), 3) << ungrouped;
    EXPECT_NE(ungrouped.find("--help"), std::string::npos) << ungrouped;
    EXPECT_NE(ungrouped.find("--version"), std::string::npos) << ungrouped;

    const test::ProgramRun convert = run({"convert", "--help"});
    EXPECT_EQ(convert.exitStatus, 0);
    EXPECT_NE(convert.out.find("--password HEX"), std::string::npos) << convert.out;
    EXPECT_NE(convert.out.find("kelmprog convert firmware.hex project.kmf"), std::string::npos);
}

TEST_F(KelmprogTest, VersionNamesTheProductAndTheBuildsRevision) {
    const test::ProgramRun r = run({"--version"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // versionText() is evaluated in the test binary, so the test and the program have to be built
    // from the same revision.
    EXPECT_EQ(r.out, versionText() + "\n");
    // The version number is spelled out here and has to be changed along with the product's.
    EXPECT_EQ(r.out.rfind("KelmProgrammer 1.0.0.4 (revision ", 0), 0u) << r.out;

    // The revision is looked up at build time; outside git it is "unknown".
    const test::ProgramRun lookup = test::runProgram(
        KELM_CMAKE_COMMAND,
        {"-DSOURCE_DIR=" + dir.path().string(), "-DOUTPUT=" + file("revision.h"), "-P",
         KELM_SOURCE_DIR "/cmake/Revision.cmake"},
        dir.path().string(), {"GIT_DIR", "GIT_WORK_TREE"});
    // The script was pointed at the temporary folder, which is no git checkout, and must still
    // succeed: building from an unpacked source tree depends on it.
    EXPECT_EQ(lookup.exitStatus, 0) << lookup.err;
    const std::vector<std::uint8_t> header = test::readBytes(file("revision.h"));
    EXPECT_NE(std::string(header.begin(), header.end()).find("#define KELM_REVISION \"unknown\""),
              std::string::npos);
}

TEST_F(KelmprogTest, ConvertHexToProjectAndBackToBinary) {
    const std::string hex = kData + "/blinky.hex";
    const test::ProgramRun toKmf = run({"convert", hex, file("blinky.kmf")});
    EXPECT_EQ(toKmf.exitStatus, 0) << toKmf.err;
    EXPECT_EQ(toKmf.out, openLines(hex, "00000180", "00015ADC", "0000921C") + "Saved " +
                             file("blinky.kmf") + "\n");
    // The image follows 5184 bytes of project data, which gives 5184 + 384 = 5568 bytes. That is
    // 348 blocks of 16, so the encryption needs no padding and adds nothing to the length.
    EXPECT_EQ(std::filesystem::file_size(file("blinky.kmf")), 5184u + 0x180);

    const test::ProgramRun info = run({"info", file("blinky.kmf")});
    EXPECT_EQ(info.out, openLines(file("blinky.kmf"), "00000180", "00015ADC", "0000921C") +
                            "Start address is 0x08000000\n");

    const test::ProgramRun toBin = run({"convert", file("blinky.kmf"), file("blinky.bin")});
    EXPECT_EQ(toBin.exitStatus, 0) << toBin.err;
    const std::vector<std::uint8_t> image = test::readBytes(file("blinky.bin"));
    // The checks below index up to 0x103, so a shorter image has to end the test first.
    ASSERT_EQ(image.size(), 0x180u);
    EXPECT_EQ(image[0], 0x03);
    // The data bytes follow i * 7 + 3. For 63 this is 444, or 0x1BC, of which the cast keeps 0xBC.
    EXPECT_EQ(image[63], static_cast<std::uint8_t>(63 * 7 + 3));
    // The byte after this run is not covered by the pattern: the gap up to 0x100 reads as erased
    // flash.
    EXPECT_EQ(image[64], 0xFF);
    EXPECT_EQ(image[0x100], 0xDE);
    EXPECT_EQ(image[0x103], 0xEF);

    // A .bin export at another address comes back byte for byte.
    const test::ProgramRun again =
        run({"convert", file("blinky.bin"), file("again.bin"), "--address", "08004000"});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(test::readBytes(file("again.bin")), image);
}

// Both .bin exports of a protected project, the image (convert) and the read-back data
// (read -o), are written only with its password; a refusal leaves the target as it was.
TEST_F(KelmprogTest, ProtectedProjectNeedsItsPasswordForABinaryExport) {
    {
        // The locked project is made through the document class because the convert command offers
        // no way to set a password.
        CKelmProgrammerDoc doc;
        test::writeBytes(file("fw.bin"), std::vector<std::uint8_t>(200, 0x42));
        ASSERT_TRUE(doc.OnOpenDocument(file("fw.bin")).done());
        doc.record().set(field::filePassword, 0x1234ABCD);
        ASSERT_TRUE(doc.saveDocument(file("locked.kmf")).done());
    }
    std::vector<std::uint8_t> image(256, 0xFF);  // whole pages
    // 200 bytes of 0x42 are followed by 56 bytes of 0xFF, which fill the image up to 256.
    std::fill(image.begin(), image.begin() + 200, 0x42);
    struct Export {
        const char* name;
        std::vector<std::string> arguments;
        std::size_t size;
    };
    // The two exports differ in length: convert writes the 256 bytes of the image, while read
    // returns the whole flash of 0x10000 bytes. That run programs the chip first, so the image is
    // there to be read.
    const Export exports[] = {
        {"convert", {"convert", file("locked.kmf"), file("out.bin")}, image.size()},
        {"read -o",
         {"--simulate", "--file", file("locked.kmf"), "connect", "program", "read", "-o",
          file("out.bin")},
         0x10000},
    };
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        const auto withPassword = [&](const std::vector<std::string>& password) {
            std::vector<std::string> arguments = e.arguments;
            arguments.insert(arguments.end(), password.begin(), password.end());
            return run(arguments);
        };
        // Written anew for each export, since the one before has replaced the text with binary
        // data.
        test::writeText(file("out.bin"), "old contents");

        const test::ProgramRun none = withPassword({});
        expectRefused(none, "give it with --password");
        // Differs from the right password in the last digit alone, E instead of D.
        const test::ProgramRun wrong = withPassword({"--password", "1234ABCE"});
        expectRefused(wrong, "Password Error!");
        EXPECT_EQ(wrong.err, "kelmprog: Password Error!\n");
        std::vector<std::uint8_t> kept = test::readBytes(file("out.bin"));
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "old contents");

        // The password is a number, not a text: the 0x prefix and lower case make no difference.
        const test::ProgramRun right = withPassword({"--password", "0x1234abcd"});
        EXPECT_EQ(right.exitStatus, 0) << right.err;
        const std::vector<std::uint8_t> written = test::readBytes(file("out.bin"));
        // std::equal below walks 256 bytes of `written` without knowing its end, so the size has
        // to be right before it runs.
        ASSERT_EQ(written.size(), e.size);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), written.begin()));
    }

    // A project file is copied without the password.
    const test::ProgramRun copy = run({"convert", file("locked.kmf"), file("copy.kmf")});
    EXPECT_EQ(copy.exitStatus, 0) << copy.err;
}

// convert never sets a password: --password with a .kmf output is refused before anything
// is written, instead of being dropped silently.
TEST_F(KelmprogTest, APasswordForAProjectFileOutputIsRefused) {
    const test::ProgramRun r =
        run({"convert", kData + "/blinky.hex", file("out.kmf"), "--password", "1234ABCD"});
    expectRefused(r, "does not set the password of a .kmf file");
    EXPECT_FALSE(std::filesystem::exists(file("out.kmf")));
}

// An image whose data all lie beyond the flash: info says where it is, convert refuses it
// instead of writing an empty project or reporting "the image is empty".
TEST_F(KelmprogTest, AnImageBeyondTheFlashIsNamedAsSuch) {
    // 08010000 is the first address past the 64 KB flash, and 0x100 bytes from there end at
    // 080100FF. This is the nearest image that lies wholly outside.
    test::writeBytes(file("fw.bin"), std::vector<std::uint8_t>(0x100, 0x42));
    const test::ProgramRun info = run({"info", file("fw.bin"), "--address", "08010000"});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find("The image 08010000H-080100FFH does not lie inside the flash "
                            "08000000H-0800FFFFH."),
              std::string::npos)
        << info.out;
    // A HEX file whose only record lies above the 64 KB flash: its image size is 0.
    test::writeText(file("above.hex"),
                    ":020000040801F1\n:1000000011111111111111111111111111111111E0\n"
                    ":00000001FF\n");
    const test::ProgramRun hexInfo = run({"info", file("above.hex")});
    EXPECT_EQ(hexInfo.exitStatus, 0) << hexInfo.err;
    EXPECT_NE(hexInfo.out.find("does not lie inside the flash 08000000H-0800FFFFH."),
              std::string::npos)
        << hexInfo.out;
    for (const char* output : {"out.bin", "out.kmf"}) {
        for (const std::vector<std::string>& input :
             {std::vector<std::string>{file("fw.bin"), "--address", "08010000"},
              std::vector<std::string>{file("above.hex")}}) {
            SCOPED_TRACE(input.front() + " to " + output);
            std::vector<std::string> arguments = {"convert", input.front(), file(output)};
            // Options that belong to the input go behind the output name. above.hex has none, so
            // the range is empty and nothing is added.
            arguments.insert(arguments.end(), input.begin() + 1, input.end());
            const test::ProgramRun convert = run(arguments);
            expectRefused(convert, "does not lie inside the flash");
            EXPECT_FALSE(std::filesystem::exists(file(output)));
        }
    }
}

TEST_F(KelmprogTest, SaveWithNothingToWriteKeepsTheTarget) {
    test::writeText(file("out.hex"), "keep");
    // The .hex input is fine; it is the extension of the target that is refused, and this has to
    // happen before the target is opened for writing.
    const test::ProgramRun r = run({"convert", kData + "/blinky.hex", file("out.hex")});
    expectRefused(r, "Only .kmf and .bin files can be written.");
    std::vector<std::uint8_t> kept = test::readBytes(file("out.hex"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
}

TEST_F(KelmprogTest, MalformedFileKeyIsAnError) {
    // 0011 is four digits, where an AES-128 key of 16 bytes takes 32. The run must stop rather
    // than fall back to some other key and write a project the user cannot read later.
    const test::ProgramRun r =
        run({"convert", kData + "/blinky.hex", file("p.kmf")}, {"KELM_FILE_KEY=0011"});
    expectRefused(r, "KELM_FILE_KEY must be 32 hexadecimal digits");
    EXPECT_FALSE(std::filesystem::exists(file("p.kmf")));
}

// The project file is plain AES-128-ECB: a standard tool with the same key reads it.
TEST_F(KelmprogTest, OpensslDecryptsAProjectFileMadeWithAKnownKey) {
    const std::string openssl = "/usr/bin/openssl";
    ASSERT_TRUE(std::filesystem::exists(openssl)) << "scripts/install-deps installs openssl";
    const std::string key = "000102030405060708090A0B0C0D0E0F";
    const test::ProgramRun made =
        run({"convert", kData + "/blinky.hex", file("p.kmf")}, {"KELM_FILE_KEY=" + key});
    ASSERT_EQ(made.exitStatus, 0) << made.err;

    // The file holds whole blocks without padding. Without -nopad, openssl would take the last
    // block for padded data and reject or shorten it.
    const test::ProgramRun decrypted = test::runProgram(
        openssl,
        {"enc", "-d", "-aes-128-ecb", "-nopad", "-K", key, "-in", "p.kmf", "-out", "p.raw"},
        dir.path().string());
    ASSERT_EQ(decrypted.exitStatus, 0) << decrypted.err;
    const std::vector<std::uint8_t> plain = test::readBytes(file("p.raw"));
    ASSERT_EQ(plain.size(), 5184u + 0x180);

    // A document that has opened nothing supplies the expected device block, so the conversion
    // must have left bytes 0x400 to 0x7FF at their defaults.
    CKelmProgrammerDoc fresh;
    EXPECT_TRUE(std::equal(plain.begin() + 0x400, plain.begin() + 0x800,
                           fresh.projectBuffer() + 0x400));  // the device block
    // The string is built up to the first zero byte, so the name at offset 4 must be terminated,
    // and it is stored without its folder.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()) + 4), "blinky.hex");
    EXPECT_EQ(plain[5184], 0x03);          // image byte 0
    EXPECT_EQ(plain[5184 + 0x100], 0xDE);  // image byte 0x100
}

}  // namespace
}  // namespace kelm
