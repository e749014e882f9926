// The S-record and ELF readers: the same firmware through every format, the S-record line
// rules, and bad files refused by line or segment with the project unchanged.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "project/elf_reader.h"
#include "project/kelm_programmer_doc.h"
#include "project/srec_reader.h"
#include "tests/project/test_support.h"
#include "tests/support/elf_builder.h"

namespace kelm {
namespace {

// The macro must expand to a string literal, because it is joined with the text beside it at
// compile time.
const std::string kFormats = KELM_TEST_DATA_DIR "/formats/";
const std::string kExampleHex = KELM_TEST_DATA_DIR "/../../examples/blinky.hex";

// One S-record line with its count and checksum; `addressBytes` as the type asks.
std::string srecLine(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    // Indexed by record type: S1 has a 2-byte address, S2 three and S3 four, with S9, S8 and S7
    // matching them. The 0 stands at type 4, which is not a valid record type.
    static constexpr int kAddressBytes[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const int addressBytes = kAddressBytes[type];
    // The count covers the address, the data and the checksum byte, hence the added 1.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(addressBytes + data.size() + 1)};
    // Address bytes go out from the highest to the lowest.
    for (int i = addressBytes - 1; i >= 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    // The checksum is the complement of the low byte of the sum over count, address and data. For
    // type 1, address 0x1234 and data 1, 2, 3 the sum is 06+12+34+01+02+03 = 0x52, so the line
    // ends in AD: S1061234010203AD.
    bytes.push_back(static_cast<std::uint8_t>(~sum));
    std::string line = formatText("S%d", type);
    for (const std::uint8_t b : bytes) line += formatText("%02X", b);
    return line;
}

using test::ElfSegment;
using test::makeElf;

std::vector<std::uint8_t> asBytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Takes the file by value, so a case can damage its own copy while the original stays good for the
// next one.
std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> file, std::size_t at,
                                   std::uint8_t value) {
    file[at] = value;
    return file;
}

std::vector<std::uint8_t> withMachine(std::vector<std::uint8_t> file, Elf32_Half machine) {
    // memcpy puts the two bytes at the field's offset without treating the vector's storage as an
    // Elf32_Ehdr.
    std::memcpy(file.data() + offsetof(Elf32_Ehdr, e_machine), &machine, sizeof machine);
    return file;
}

std::vector<std::uint8_t> cutTo(std::vector<std::uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

// Copies the bytes, so the result stays valid whatever the document does later.
std::vector<std::uint8_t> imageOf(const CKelmProgrammerDoc& doc) {
    const auto image = doc.record().image();
    return std::vector<std::uint8_t>(image.begin(), image.end());
}

// The HEX file is the reference: the other formats are opened in fresh documents and compared with
// its image.
TEST(ImageFormats, TheSameFirmwareGivesTheSameImageInEveryFormat) {
    test::FakeDocumentUi hexUi;
    CKelmProgrammerDoc hex;
    hex.setUi(&hexUi);
    ASSERT_TRUE(hex.OnOpenDocument(kExampleHex).done());
    const std::vector<std::uint8_t> hexImage = imageOf(hex);
    ASSERT_EQ(hex.record().get(field::imageSize), 128u);

    struct Case {
        const char* file;
        std::uint32_t imageStart;
        std::size_t offset;  // where the firmware's first byte lies in the image area
    };
    // The .s28 data start 0x10000 into the area because the image start remains 0, whereas the
    // .s37 and .elf addresses become the image start themselves.
    const Case cases[] = {
        {"blinky.s37", 0x08000000, 0},        // S3 records, S7
        {"blinky.elf", 0x08000000, 0},        // two segments, one loaded apart from where it runs
        {"blinky.s19", 0x00000000, 0},        // S1 records at 0, S9
        {"blinky.s28", 0x00000000, 0x10000},  // S2 records at 0x010000, S8
    };
    for (const Case& c : cases) {
        test::FakeDocumentUi ui;
        CKelmProgrammerDoc doc;
        doc.setUi(&ui);
        const FileOutcome outcome = doc.OnOpenDocument(kFormats + c.file);
        ASSERT_TRUE(outcome.done()) << c.file << ": " << outcome.message;
        EXPECT_EQ(doc.record().get(field::imageStart), c.imageStart) << c.file;

        const std::vector<std::uint8_t> image = imageOf(doc);
        // Bytes in front of the firmware must be plain 0xFF fill; with an offset of 0 the range is
        // empty and this holds trivially.
        EXPECT_TRUE(std::all_of(image.begin(), image.begin() + c.offset, [](std::uint8_t b) {
            return b == 0xFF;
        })) << c.file;
        EXPECT_TRUE(std::equal(image.begin() + c.offset, image.end(), hexImage.begin())) << c.file;
        // The .s19 and .s28 files lie at other addresses than the HEX file, so their summary is
        // not comparable and the case ends here.
        if (c.imageStart != hex.record().get(field::imageStart)) continue;
        // The summary and the log lines after it, as for the HEX file.
        for (const auto f :
             {field::imageSize, field::imageChecksum, field::imageCrc16, field::runAddress}) {
            EXPECT_EQ(doc.record().get(f), hex.record().get(f)) << c.file;
        }
        ASSERT_EQ(ui.log.size(), 3u) << c.file;
        // The first log line names the path and so differs between formats; its size of 0x80 is
        // the 128 bytes checked for the HEX file. The other two lines must be identical.
        EXPECT_EQ(ui.log[0], "Path of file opened : " + kFormats + c.file + ", Size: 0x00000080");
        EXPECT_EQ(ui.log[1], hexUi.log[1]) << c.file;
        EXPECT_EQ(ui.log[2], hexUi.log[2]) << c.file;
    }
}

TEST(SrecLine, DecodesFieldsAndRefusesBadLines) {
    struct Case {
        std::string line;
        const char* error;  // empty when the line is good
        std::uint8_t type;
        std::uint32_t address;
        std::vector<std::uint8_t> data;
    };
    // "S1050000a1b2a7" adds up to 05+A1+B2 = 0x158, and the complement of 0x58 is A7, so A8 is
    // refused. Several bad lines carry a valid checksum so that another rule is what fails:
    // S10200FD sums to 02 with FD as complement, but an S1 record needs at least 3 bytes for its
    // address and checksum. For S5 the address field holds a number of records.
    const Case cases[] = {
        {srecLine(1, 0x1234, {1, 2, 3}), "", 1, 0x1234, {1, 2, 3}},
        {srecLine(2, 0x123456, {0xAA}), "", 2, 0x123456, {0xAA}},
        {srecLine(3, 0x08000010, {}), "", 3, 0x08000010, {}},
        {"S1050000a1b2a7", "", 1, 0, {0xA1, 0xB2}},  // lower case
        {srecLine(7, 0x08000000, {}), "", 7, 0x08000000, {}},
        {srecLine(5, 0x0003, {}), "", 5, 3, {}},
        {"S1050000A1B2A8", "the checksum is wrong", 0, 0, {}},
        {"S1060000A1B2A7", "the count 6 does not match the 5 bytes that follow it", 0, 0, {}},
        {"S1050000A1B2", "the count 5 does not match the 4 bytes that follow it", 0, 0, {}},
        {"S1050000A1B2F", "the line ends in half a byte", 0, 0, {}},
        {"S1050000A1G2A7", "'G' is not a hexadecimal digit", 0, 0, {}},
        {"S105 0000A1B2A7", "' ' is not a hexadecimal digit", 0, 0, {}},
        {"S10200FD", "the count 2 is too small for an S1 record", 0, 0, {}},
        {"S1", "the line holds no count", 0, 0, {}},
        {"S4030000FC", "'S4' is not a record type", 0, 0, {}},
        {"SX030000FC", "'SX' is not a record type", 0, 0, {}},
        {"S", "the line holds no record type", 0, 0, {}},
        {":0100000001FE", "the line does not start with 'S'", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SrecRecord record;
        const std::string error = parseSrecLine(c.line, record);
        if (*c.error == '\0') {
            ASSERT_EQ(error, "") << c.line;
            EXPECT_EQ(record.type, c.type) << c.line;
            EXPECT_EQ(record.address(), c.address) << c.line;
            EXPECT_EQ(std::vector<std::uint8_t>(record.data().begin(), record.data().end()), c.data)
                << c.line;
        } else {
            EXPECT_EQ(error, c.error) << c.line;
        }
    }
}

TEST(SrecText, CountsDataRecordsAndTakesTheEntryPoint) {
    // Three records, of which only the two S3 records count as data: the S0 header is neither
    // counted nor placed in the image. The text mixes line ends and closes with an empty line.
    const std::string data = srecLine(0, 0, {'h', 'i'}) + "\n" + srecLine(3, 0x08000000, {1, 2}) +
                             "\r\n" + srecLine(3, 0x08000010, {3}) + "\n\n";
    struct Case {
        std::string text;
        std::optional<std::uint32_t> entryPoint;
    };
    // Without a closing record there is no entry point, which differs from an entry point of 0. S8
    // and S9 are accepted after S3 data, so the address width of the closing record need not
    // match. The final lines have no line end and are still read.
    const Case cases[] = {
        {data, std::nullopt},
        {data + srecLine(5, 2, {}) + "\n" + srecLine(7, 0x08000041, {}), 0x08000041},
        {data + srecLine(6, 2, {}) + "\n" + srecLine(8, 0x000041, {}), 0x41},
        {data + srecLine(9, 0x0041, {}), 0x41},
    };
    for (const Case& c : cases) {
        ImageScratch image(layout::kImageCapacity);
        const ImageReadResult result = readSrecText(c.text, image);
        ASSERT_TRUE(result.ok) << c.text << ": line " << result.badLine << ": " << result.error;
        EXPECT_EQ(result.imageStart, 0x08000000u);
        EXPECT_EQ(result.entryPoint, c.entryPoint) << c.text;
        // Bytes 2 to 15 lie between the records at offsets 0 and 0x10 and read as 0xFF; the used
        // part ends with the last data byte, 17 in all.
        EXPECT_EQ(std::vector<std::uint8_t>(image.used().begin(), image.used().end()),
                  std::vector<std::uint8_t>({1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3}));
    }
}

class BadImageFileTest : public ::testing::Test {
protected:
    BadImageFileTest() { doc.setUi(&ui); }

    test::TempDir dir;
    test::FakeDocumentUi ui;
    CKelmProgrammerDoc doc;
};

TEST_F(BadImageFileTest, IsRefusedByLineOrSegmentAndTheProjectIsUnchanged) {
    ASSERT_TRUE(doc.OnOpenDocument(kExampleHex).done());
    // Changed after loading, so the buffer no longer equals what opening the file gave; a refused
    // load that reset the project would be noticed.
    doc.record().set(field::filePassword, 0xCAFE);
    const auto* buffer = doc.projectBuffer();
    // The whole project buffer is copied. The pointer is kept and compared again after each load,
    // so this also relies on the buffer staying at the same address.
    const std::vector<std::uint8_t> before(buffer, buffer + kProjectBufferSize);

    const std::string s3 = srecLine(3, 0x08000000, {1, 2, 3, 4}) + "\n";
    const std::vector<std::uint8_t> word = {1, 2, 3, 4};
    const std::vector<std::uint8_t> twoSegments =
        makeElf({{0x08000000, {1, 2, 3, 4}}, {0x08000100, {5, 6}}});
    const std::vector<std::uint8_t> blinkyElf = test::readBytes(kFormats + "blinky.elf");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> content;
        const char* error;  // after "Cannot load PATH. "
    };
    // Sizes in the messages follow from the builders. A header of 52 bytes and two 32-byte table
    // entries end at 116, beyond the 60 bytes kept. Segment 1 of blinky.elf starts at 0xE4 (228)
    // and needs 16 bytes, so it ends at 244, while 0xE4 + 8 leaves 236. In overlap.elf both
    // segments hold 3 at 0x08000002, but 4 and 5 at the next address. Four bytes at 0x081FFFFE
    // would run two past the area.
    const Case cases[] = {
        {"checksum.srec", asBytes(s3 + s3 + "S30908000004050607089B\n"),
         "Line 3: the checksum is wrong."},
        {"count.s37", asBytes(s3 + "S30A08000004050607089A\n"),
         "Line 2: the count 10 does not match the 9 bytes that follow it."},
        {"truncated.mot", asBytes(s3 + s3.substr(0, 12)),
         "Line 2: the count 9 does not match the 4 bytes that follow it."},
        {"digit.s19", asBytes("\n" + srecLine(1, 0, {1}) + "\nS1040000x1FA\n"),
         "Line 3: 'x' is not a hexadecimal digit."},
        {"type.s28", asBytes(s3 + "S4030000FC\n"), "Line 2: 'S4' is not a record type."},
        {"record-count.srec", asBytes(s3 + s3 + srecLine(5, 3, {}) + "\n"),
         "Line 3: the record count 3 does not match the 2 data records before it."},
        {"outside.srec", asBytes(s3 + srecLine(3, 0x20000000, word) + "\n"),
         "Line 2: its data at 0x20000000 fall outside the 0x200000-byte image area at "
         "0x08000000."},
        {"beyond-end.srec", asBytes(s3 + srecLine(3, 0x081FFFFE, word) + "\n"),
         "Line 2: its data at 0x081FFFFE fall outside the 0x200000-byte image area at "
         "0x08000000."},
        {"overlap.elf", makeElf({{0x08000000, {1, 2, 3, 4}}, {0x08000002, {3, 5}}}),
         "Segment 1 at 0x08000002: it overlaps segment 0 at 0x08000000 with different bytes."},
        // The segment in between agrees with both: the difference lies with the first one.
        {"overlap-far.elf",
         makeElf({{0x08000010, {9}}, {0x08000000, std::vector<std::uint8_t>(32, 7)},
                  {0x08000004, {7, 7}}}),
         "Segment 0 at 0x08000010: it overlaps segment 1 at 0x08000000 with different bytes."},
        {"outside.elf", makeElf({{0x08000000, word}, {0x20000000, word}}),
         "Segment 1 at 0x20000000: its 0x4 bytes fall outside the 0x200000-byte image area at "
         "0x08000000."},
        {"beyond-end.axf", makeElf({{0x08000000, word}, {0x081FFFFE, word}}),
         "Segment 1 at 0x081FFFFE: its 0x4 bytes fall outside the 0x200000-byte image area at "
         "0x08000000."},
        {"segment-cut.elf", cutTo(blinkyElf, 0xE4 + 8),
         "Segment 1 at 0x08000070: its 0x10 bytes reach beyond the end of the file (byte 244 of "
         "236): the file is cut short."},
        {"table-cut.elf", cutTo(twoSegments, 60),
         "The ELF file is cut short: its program header table ends at byte 116 of 60."},
        {"header-cut.elf", cutTo(twoSegments, 40),
         "The ELF file is cut short: it ends within its 52-byte header."},
        {"64-bit.elf", withByte(twoSegments, EI_CLASS, ELFCLASS64),
         "The ELF file is not 32-bit (class 2); a 32-bit little-endian ELF file is needed."},
        {"big-endian.elf", withByte(twoSegments, EI_DATA, ELFDATA2MSB),
         "The ELF file is not little-endian (data encoding 2); a 32-bit little-endian ELF file "
         "is needed."},
        {"text.elf", asBytes(s3), "The file is not an ELF file."},
        {"x86-64.elf", withMachine(twoSegments, EM_X86_64),
         "The ELF file is a program for another machine (machine 62, x86-64); the chip needs a "
         "32-bit ARM program (machine 40)."},
        {"unknown-machine.elf", withMachine(twoSegments, 0x1234),
         "The ELF file is a program for another machine (machine 4660); the chip needs a 32-bit "
         "ARM program (machine 40)."},
        {"object.elf", makeElf({}),
         "The ELF file has no program headers: it is not a linked program."},
        {"nothing-loaded.elf", makeElf({{0x08000000, {}}, {0x08000000, word, PT_NOTE}}),
         "The ELF file has no loadable segment with bytes in the file."},
    };
    // The same document takes all the bad files in turn, so damage left by one refusal would also
    // show in the cases after it.
    for (const Case& c : cases) {
        ui.messages.clear();
        const std::string path = dir.file(c.name);
        test::writeBytes(path, c.content);
        const FileOutcome outcome = doc.OnOpenDocument(path);
        EXPECT_EQ(outcome.status, FileStatus::Failed) << c.name;
        // The whole message is compared, so the prefix with the path and the exact wording of the
        // readers are both fixed here.
        EXPECT_EQ(outcome.message, "Cannot load " + path + ". " + c.error) << c.name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer)) << c.name;
    }
}

TEST(ElfImage, OverlappingSegmentsWithTheSameBytesAreOneImage) {
    // The segments are listed out of address order and share 0x08000004 and 0x08000005, where both
    // hold 5 and 6.
    std::vector<std::uint8_t> file =
        makeElf({{0x08000004, {5, 6, 7, 8}}, {0x08000000, {1, 2, 3, 4, 5, 6}}});
    ImageScratch image(layout::kImageCapacity);
    const ImageReadResult result = readElfImage(file, image);
    ASSERT_TRUE(result.ok) << result.error;
    // The image starts at the lowest segment address, whatever the order in the file; the entry
    // point is a separate value and may lie inside the image.
    EXPECT_EQ(result.imageStart, 0x08000000u);
    EXPECT_EQ(result.entryPoint, 0x08000004u);
    EXPECT_EQ(std::vector<std::uint8_t>(image.used().begin(), image.used().end()),
              std::vector<std::uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));
}

// Linkers align the program header table, but nothing in the format asks them to: a table at an
// odd offset is read like any other.
TEST(ElfImage, AProgramHeaderTableAtAnOddOffsetIsRead) {
    const std::vector<std::uint8_t> aligned =
        makeElf({{0x08000000, {1, 2, 3, 4}}, {0x08000100, {5, 6}}});
    // Splitting right after the header works because the table follows it directly: it starts at
    // 52 and moves to 53.
    std::vector<std::uint8_t> file(aligned.begin(), aligned.begin() + sizeof(Elf32_Ehdr));
    file.push_back(0);  // the table moves one byte on, and so does every segment's data
    file.insert(file.end(), aligned.begin() + sizeof(Elf32_Ehdr), aligned.end());
    Elf32_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    // The header must point at the table's new place, or the entries would be read one byte too
    // early.
    header.e_phoff += 1;
    std::memcpy(file.data(), &header, sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf32_Phdr program;
        std::uint8_t* entry = file.data() + header.e_phoff + i * sizeof program;
        // An entry now begins at an odd address, where using it through an Elf32_Phdr pointer
        // would be undefined, so it is copied out, changed and copied back.
        std::memcpy(&program, entry, sizeof program);
        program.p_offset += 1;
        std::memcpy(entry, &program, sizeof program);
    }

    ImageScratch image(layout::kImageCapacity);
    const ImageReadResult result = readElfImage(file, image);
    ASSERT_TRUE(result.ok) << result.error;
    // The second segment begins 0x100 after the first and holds two bytes, giving 0x102. If
    // p_offset had not moved along with the data, the values below would be off by one byte.
    ASSERT_EQ(image.used().size(), 0x102u);
    EXPECT_EQ(std::vector<std::uint8_t>(image.used().begin(), image.used().begin() + 4),
              std::vector<std::uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(image.used()[0x100], 5);
    EXPECT_EQ(image.used()[0x101], 6);
}

}  // namespace
}  // namespace kelm
