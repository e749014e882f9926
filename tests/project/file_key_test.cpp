/*
 * Checks how the key for project files is parsed, where it is taken from and what a malformed one
 * blocks. The text comes from an environment variable or, when that is not set, from a built-in
 * default. A parse failure travels as an error text through the setting into the document, which
 * then refuses .kmf files but still opens a .bin.
 */
#include "project/file_key.h"

#include <gtest/gtest.h>

#include "project/kelm_programmer_doc.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

TEST(FileKey, ParsesExactly32HexDigits) {
    const auto key = parseFileKey("000102030405060708090a0b0c0d0eFF");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ((*key)[0], 0x00);
    EXPECT_EQ((*key)[10], 0x0A);
    EXPECT_EQ((*key)[15], 0xFF);
    // The texts with "0x", "G" and a leading space are all 32 characters long, so they fail on
    // their characters; the others fail on length, with 0, 2, 31 and 34.
    const char* malformed[] = {"",
                               "00",
                               "000102030405060708090a0b0c0d0e0",
                               "000102030405060708090a0b0c0d0eFF00",
                               "0x0102030405060708090a0b0c0d0eFF",
                               "000102030405060708090a0b0c0d0eFG",
                               " 00102030405060708090a0b0c0d0eFF"};
    for (const char* text : malformed) EXPECT_FALSE(parseFileKey(text).has_value()) << text;
}

TEST(FileKey, DefaultUnlessTheEnvironmentSaysOtherwise) {
    {
        test::ScopedEnvironment unset(kFileKeyVariable, nullptr);
        const FileKeySetting setting = fileKeySetting();
        ASSERT_TRUE(setting.key.has_value());
        EXPECT_EQ(*setting.key, defaultFileKey());
    }
    {
        test::ScopedEnvironment set(kFileKeyVariable, "FFEEDDCCBBAA99887766554433221100");
        const FileKeySetting setting = fileKeySetting();
        ASSERT_TRUE(setting.key.has_value());
        EXPECT_EQ((*setting.key)[0], 0xFF);
        EXPECT_EQ((*setting.key)[15], 0x00);
    }
    {
        // A variable that is set but malformed yields an error and no key, not the default.
        test::ScopedEnvironment bad(kFileKeyVariable, "not a key");
        const FileKeySetting setting = fileKeySetting();
        EXPECT_FALSE(setting.key.has_value());
        EXPECT_NE(setting.error.find("KELM_FILE_KEY must be 32 hexadecimal digits"),
                  std::string::npos);
    }
}

// A malformed key never silently falls back: project files are refused, other files still work.
TEST(FileKey, MalformedKeyRefusesProjectFilesWithItsReason) {
    test::TempDir dir;
    test::FakeDocumentUi ui;
    // Set before doc is constructed, since the error is expected from it before any file is
    // touched.
    test::ScopedEnvironment bad(kFileKeyVariable, "1234");
    CKelmProgrammerDoc doc;
    doc.setUi(&ui);
    EXPECT_NE(doc.fileKeyError().find("KELM_FILE_KEY"), std::string::npos);

    const FileOutcome saved = doc.saveDocument(dir.file("p.kmf"));
    EXPECT_EQ(saved.status, FileStatus::Failed);
    EXPECT_NE(saved.message.find("KELM_FILE_KEY"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("p.kmf")));

    test::writeBytes(dir.file("q.kmf"), std::vector<std::uint8_t>(5184, 0));
    const FileOutcome opened = doc.OnOpenDocument(dir.file("q.kmf"));
    EXPECT_EQ(opened.status, FileStatus::Failed);
    EXPECT_NE(opened.message.find("KELM_FILE_KEY"), std::string::npos);
    // One message for the refused save and one for the refused open.
    EXPECT_EQ(ui.messages.size(), 2u);

    test::writeBytes(dir.file("fw.bin"), {1, 2, 3});
    EXPECT_TRUE(doc.OnOpenDocument(dir.file("fw.bin")).done());
}

}  // namespace
}  // namespace kelm
