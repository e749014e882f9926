/*
 * Checks AES block encryption and decryption against known results, wrong calls and runs of
 * several blocks. A context has to get its key through aes_set_key first; the same context then
 * serves both directions, and without a key the calls answer AesNotSetUp. Single-block results are
 * checked against the standard's examples and then serve as the reference for the function that
 * takes several blocks.
 */
#include "project/aes_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/hex_text.h"

namespace kelm {
namespace {

// Gives 00, 01, 02 and so on: counting(16) ends with 0F and counting(32) with 1F.
std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// The worked examples of FIPS-197, appendix C: plaintext 00112233…FF under keys 000102….
TEST(AesCipher, StandardExamplesForEveryKeyLength) {
    struct Case {
        unsigned bits;
        // The number of 32-bit key words plus 6: 128 bits are 4 words and give 10 rounds, 192 give
        // 12 and 256 give 14.
        int rounds;
        const char* cipherText;
    };
    const Case cases[] = {
        {128, 10, "69 C4 E0 D8 6A 7B 04 30 D8 CD B7 80 70 B4 C5 5A"},
        {192, 12, "DD A9 7C A4 86 4C DF E0 6E AF 70 A0 EC 0D 71 91"},
        {256, 14, "8E A2 B7 CA 51 67 45 BF EA FC 49 90 4B 49 60 89"},
    };
    std::array<std::uint8_t, 16> plain{};
    // 1 * 0x11 is 0x11 and 15 * 0x11 is 0xFF, so every byte repeats one hex digit and fits into
    // eight bits.
    for (int i = 0; i < 16; ++i) plain[i] = static_cast<std::uint8_t>(i * 0x11);
    for (const Case& c : cases) {
        AesContext context;
        const std::vector<std::uint8_t> key = counting(c.bits / 8);
        ASSERT_EQ(aes_set_key(&context, key.data(), c.bits), AesOk) << c.bits;
        EXPECT_EQ(context.rounds(), c.rounds);

        std::array<std::uint8_t, 16> cipher{};
        std::array<std::uint8_t, 16> back{};
        EXPECT_EQ(aes_encrypt(&context, cipher.data(), plain.data()), AesOk);
        // The table's texts must keep the form hexPairs writes, upper-case pairs with one blank
        // between them.
        EXPECT_EQ(hexPairs(cipher), c.cipherText) << c.bits;
        EXPECT_EQ(aes_decrypt(&context, back.data(), cipher.data()), AesOk);
        EXPECT_EQ(back, plain) << c.bits;
    }
}

TEST(AesCipher, ResultCodesForMissingArgumentsAndContextsNotSetUp) {
    const std::vector<std::uint8_t> key = counting(16);
    std::array<std::uint8_t, 16> in{};
    std::array<std::uint8_t, 16> out{};
    AesContext context;

    EXPECT_EQ(aes_set_key(nullptr, key.data(), 128), AesBadArgument);
    EXPECT_EQ(aes_set_key(&context, nullptr, 128), AesBadArgument);
    // Both pointers are good here, so the length is what gets refused: 64 is not one of 128, 192
    // and 256.
    EXPECT_EQ(aes_set_key(&context, key.data(), 64), AesBadArgument);
    EXPECT_FALSE(context.isSetUp());

    // All pointers are valid, so the missing key is the only reason left for the refusal.
    EXPECT_EQ(aes_encrypt(&context, out.data(), in.data()), AesNotSetUp);
    EXPECT_EQ(aes_decrypt(&context, out.data(), in.data()), AesNotSetUp);

    // With a key in place, the refusals that follow can only come from the null pointers.
    ASSERT_EQ(aes_set_key(&context, key.data(), 128), AesOk);
    EXPECT_EQ(aes_encrypt(nullptr, out.data(), in.data()), AesBadArgument);
    EXPECT_EQ(aes_encrypt(&context, nullptr, in.data()), AesBadArgument);
    EXPECT_EQ(aes_decrypt(&context, out.data(), nullptr), AesBadArgument);

    // A failed re-keying leaves no half-set-up context behind.
    EXPECT_EQ(aes_set_key(&context, key.data(), 100), AesBadArgument);
    // The 128-bit key set above worked until the refused call, so a caller has to set a valid key
    // again before going on.
    EXPECT_EQ(aes_encrypt(&context, out.data(), in.data()), AesNotSetUp);
}

TEST(AesCipher, BlocksAreEncryptedEachOnTheirOwn) {
    AesContext context;
    const std::vector<std::uint8_t> key = counting(16);
    ASSERT_EQ(aes_set_key(&context, key.data(), 128), AesOk);
    // Four blocks of 16 bytes. Index 20 is byte 4 of the second block, as 20 = 16 + 4.
    std::vector<std::uint8_t> plain(64, 0x5A);
    plain[20] = 0x00;  // only the second block differs
    std::vector<std::uint8_t> cipher(64);
    // The last argument counts blocks, not bytes: 4 for the 64 bytes.
    ASSERT_EQ(aes_encrypt_blocks(&context, cipher.data(), plain.data(), 4), AesOk);

    std::array<std::uint8_t, 16> single{};
    for (int block = 0; block < 4; ++block) {
        ASSERT_EQ(aes_encrypt(&context, single.data(), plain.data() + 16 * block), AesOk);
        EXPECT_TRUE(std::equal(single.begin(), single.end(), cipher.begin() + 16 * block));
    }
    // Blocks 0 and 2 hold the same plaintext and must give the same result; if blocks were
    // chained, the changed second block would alter the third.
    EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + 16, cipher.begin() + 32));
    EXPECT_FALSE(std::equal(cipher.begin(), cipher.begin() + 16, cipher.begin() + 16));

    std::vector<std::uint8_t> back(64);
    ASSERT_EQ(aes_decrypt_blocks(&context, back.data(), cipher.data(), 4), AesOk);
    EXPECT_EQ(back, plain);
}

}  // namespace
}  // namespace kelm
