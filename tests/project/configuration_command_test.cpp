/*
 * Checks how the project's configuration is guarded, shown and stored. OnConfiguration asks for
 * the password if the record holds one, fills the dialog from the record and writes the chosen
 * values back on OK. The fake user interface gives the answers set beforehand and counts
 * questions, messages and dialog runs, so each test prepares it, runs the command and then looks
 * at those counts and the record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "project/configuration_record.h"
#include "project/kelm_programmer_doc.h"
#include "tests/project/test_support.h"

namespace kelm {
namespace {

// Copies the whole project buffer, so a comparison also finds changes in bytes that no test names.
std::vector<std::uint8_t> snapshot(const CKelmProgrammerDoc& doc) {
    return std::vector<std::uint8_t>(doc.projectBuffer(), doc.projectBuffer() + kProjectBufferSize);
}

class ConfigurationTest : public ::testing::Test {
protected:
    ConfigurationTest() { doc.setUi(&ui); }
    // Declared before doc, which is given its address, so it is still there when doc is destroyed.
    test::FakeDocumentUi ui;
    CKelmProgrammerDoc doc;
};

TEST_F(ConfigurationTest, CheckPasswordRules) {
    struct Case {
        const char* what;
        std::uint32_t stored;
        // No value means the question was cancelled, which is refused without a message; 0 is an
        // answer like any other and counts as wrong.
        std::optional<std::uint32_t> entered;
        bool result;
        int questions;
        int messages;
    };
    // A stored 0 means no password, so the first row passes without a question although 0x1234
    // stands ready as the answer.
    const Case cases[] = {
        {"no password asks nothing", 0, 0x1234, true, 0, 0},
        {"right password", 0x1234, 0x1234, true, 1, 0},
        {"all ones", 0xFFFFFFFF, 0xFFFFFFFF, true, 1, 0},
        {"wrong password", 0x1234, 0x1235, false, 1, 1},
        {"untouched prompt gives 0", 0x1234, 0, false, 1, 1},
        {"cancelled", 0x1234, std::nullopt, false, 1, 0},
    };
    for (const Case& c : cases) {
        // All rows share one document and one interface, so what the row before counted has to go
        // first.
        ui.passwordQuestions = 0;
        ui.messages.clear();
        doc.record().set(field::filePassword, c.stored);
        ui.password = c.entered;
        EXPECT_EQ(doc.checkPassword(), c.result) << c.what;
        EXPECT_EQ(ui.passwordQuestions, c.questions) << c.what;
        ASSERT_EQ(ui.messages.size(), static_cast<std::size_t>(c.messages)) << c.what;
        if (c.messages == 1) {
            EXPECT_EQ(ui.messages[0], "Password Error!");
        }
    }
}

TEST_F(ConfigurationTest, DialogGetsTheRecordAndOkStoresItsValues) {
    // A view onto the document's record, not a copy: the reads through r after OnConfiguration see
    // the stored values.
    RecordView r = doc.record();
    r.set(field::programLimitCount, 500);
    r.set(field::nextSn, 77);
    r.set(field::snAddress, 0x08000003);
    r.set(field::snIncrement, 2);

    ConfigurationValues chosen;
    chosen.eraseChoice = 2;
    chosen.program = 0;
    chosen.verify = 1;
    chosen.resetRun = 0;
    chosen.limitCount = 1000;
    chosen.password = 0xA5A5;
    chosen.writeSn = 1;
    chosen.nextSn = 78;
    chosen.snAddress = 0x08000003;
    chosen.snIncrement = 4;
    // A value here stands for OK; an empty one stands for Cancel.
    ui.dialogResult = chosen;
    const std::vector<std::uint8_t> before = snapshot(doc);

    ASSERT_TRUE(doc.OnConfiguration());
    // The record had no password when the command began; the 0xA5A5 chosen in the dialog matters
    // only from the next run on.
    EXPECT_EQ(ui.passwordQuestions, 0);
    ASSERT_TRUE(ui.dialogShown.has_value());
    const ConfigurationValues shown = *ui.dialogShown;
    // The test did not set this or the next three values, so they show what a new document starts
    // with.
    EXPECT_EQ(shown.eraseChoice, 1);
    EXPECT_EQ(shown.program, 1);
    EXPECT_EQ(shown.verify, 1);
    EXPECT_EQ(shown.resetRun, 1);
    EXPECT_EQ(shown.limitCount, 500u);
    EXPECT_EQ(shown.nextSn, 77u);
    EXPECT_EQ(shown.snAddress, 0x08000003u);
    EXPECT_EQ(shown.snIncrement, 2u);

    EXPECT_EQ(r.get(field::eraseMode), 2);
    EXPECT_EQ(r.get(field::doProgram), 0);
    EXPECT_EQ(r.get(field::doVerify), 1);
    EXPECT_EQ(r.get(field::doResetRun), 0);
    EXPECT_EQ(r.get(field::programLimitCount), 1000u);
    EXPECT_EQ(r.get(field::filePassword), 0xA5A5u);
    EXPECT_EQ(r.get(field::writeSn), 1);
    EXPECT_EQ(r.get(field::nextSn), 78u);
    // The dialog showed 0x08000003 as it was stored, but on OK the low two bits are dropped:
    // 0x08000003 becomes 0x08000000.
    EXPECT_EQ(r.get(field::snAddress), 0x08000000u);
    EXPECT_EQ(r.get(field::snIncrement), 4u);

    // Nothing but the ten fields changed.
    std::vector<std::uint8_t> after = snapshot(doc);
    // Pairs of offset and size in the project buffer, 25 bytes in all. The old bytes are copied
    // back over them, so any difference that remains lies outside the ten fields.
    const std::size_t fields[][2] = {{275, 1}, {277, 1}, {278, 1}, {287, 1}, {112, 4},
                                     {117, 4}, {284, 1}, {513, 4}, {549, 4}, {545, 4}};
    for (const auto& f : fields) std::memcpy(after.data() + f[0], before.data() + f[0], f[1]);
    EXPECT_TRUE(after == before);
}

TEST_F(ConfigurationTest, PasswordSetInTheDialogGuardsTheNextRunAndClearingItRemovesIt) {
    ConfigurationValues values = configurationFromRecord(doc.record());
    values.password = 0x1234;
    ui.dialogResult = values;
    ASSERT_TRUE(doc.OnConfiguration());

    ui.password = 0x9999;
    EXPECT_FALSE(doc.OnConfiguration());
    // Still 1 from the first run: a wrong password ends the command before the dialog opens.
    EXPECT_EQ(ui.dialogRuns, 1);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Password Error!"});

    ui.password = 0x1234;
    // The right password lets the user in, and storing 0 then takes the protection away.
    values.password = 0;
    ui.dialogResult = values;
    ASSERT_TRUE(doc.OnConfiguration());
    EXPECT_EQ(ui.dialogRuns, 2);

    ui.passwordQuestions = 0;
    EXPECT_TRUE(doc.OnConfiguration());
    EXPECT_EQ(ui.passwordQuestions, 0);
}

TEST_F(ConfigurationTest, CancelLeavesTheRecordAsItWas) {
    const std::vector<std::uint8_t> before = snapshot(doc);
    ui.dialogResult.reset();
    EXPECT_FALSE(doc.OnConfiguration());
    EXPECT_EQ(ui.dialogRuns, 1);
    EXPECT_TRUE(snapshot(doc) == before);

    // Without a user interface there is nobody to ask, and the command answers as if cancelled.
    CKelmProgrammerDoc withoutUi;
    EXPECT_FALSE(withoutUi.OnConfiguration());
}

TEST_F(ConfigurationTest, EraseModeOutsideTheChoicesOpensWithNoneAndOkStoresFF) {
    doc.record().set(field::eraseMode, 7);
    const ConfigurationValues values = configurationFromRecord(doc.record());
    EXPECT_EQ(values.eraseChoice, -1);
    ui.dialogResult = values;
    ASSERT_TRUE(doc.OnConfiguration());
    // The choice -1 cut to one byte is 0xFF, so the old 7 is not kept.
    EXPECT_EQ(doc.record().get(field::eraseMode), 0xFF);
}

}  // namespace
}  // namespace kelm
