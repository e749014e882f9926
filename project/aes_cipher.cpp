/*
 * Runs AES in ECB mode over whole 16-byte blocks through OpenSSL's EVP interface. aes_set_key has
 * to succeed first: it builds one cipher context per direction, both owned by the AesContext and
 * freed by its release. The block functions check their arguments and hand the context for their
 * direction to runBlocks; the single-block functions take the same path with a count of 1.
 */
#include "project/aes_cipher.h"

#include <openssl/evp.h>

#include <climits>

namespace kelm {
namespace {

const EVP_CIPHER* cipherFor(unsigned keyBits) {
    switch (keyBits) {
        case 128:
            return EVP_aes_128_ecb();
        case 192:
            return EVP_aes_192_ecb();
        case 256:
            return EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

EVP_CIPHER_CTX* newContext(const EVP_CIPHER* cipher, const std::uint8_t* key, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return nullptr;
    // With padding left on, decryption would hold back the last block, and runBlocks would see
    // fewer bytes written than it passed in.
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Runs whole blocks through one direction of the schedule, in slices the library accepts.
int runBlocks(EVP_CIPHER_CTX* ctx, std::uint8_t* output, const std::uint8_t* input,
              std::size_t blocks) {
    // EVP_CipherUpdate takes its length as an int. With a 32-bit int, INT_MAX / 2 is 1073741823,
    // so a slice holds at most 67108863 blocks, or 1073741808 bytes.
    constexpr std::size_t kSliceBlocks = (INT_MAX / 2) / kAesBlockSize;
    while (blocks > 0) {
        const std::size_t slice = blocks < kSliceBlocks ? blocks : kSliceBlocks;
        const int length = static_cast<int>(slice * kAesBlockSize);
        int written = 0;
        // A failure in a later slice leaves the output of the earlier ones in place.
        if (EVP_CipherUpdate(ctx, output, &written, input, length) != 1 || written != length) {
            return AesBadArgument;
        }
        output += length;
        input += length;
        blocks -= slice;
    }
    return AesOk;
}

}  // namespace

AesContext::~AesContext() {
    release();
}

void AesContext::release() {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
    encrypt_ = nullptr;
    decrypt_ = nullptr;
    rounds_ = 0;
}

int aes_set_key(AesContext* context, const std::uint8_t* key, unsigned keyBits) {
    if (context == nullptr) return AesBadArgument;
    // The old key goes before the new one is checked, so a failed call leaves the context not set
    // up.
    context->release();
    const EVP_CIPHER* cipher = cipherFor(keyBits);
    if (key == nullptr || cipher == nullptr) return AesBadArgument;
    context->encrypt_ = newContext(cipher, key, true);
    context->decrypt_ = newContext(cipher, key, false);
    // If only one direction could be made, release frees it too; freeing a null context does
    // nothing.
    if (!context->isSetUp()) {
        context->release();
        return AesBadArgument;
    }
    // 128 / 32 + 6 gives 10 rounds, 192 gives 12 and 256 gives 14.
    context->rounds_ = static_cast<int>(keyBits / 32 + 6);
    return AesOk;
}

int aes_encrypt_blocks(AesContext* context, std::uint8_t* output, const std::uint8_t* input,
                       std::size_t blocks) {
    if (context == nullptr || output == nullptr || input == nullptr) return AesBadArgument;
    if (!context->isSetUp()) return AesNotSetUp;
    return runBlocks(context->encrypt_, output, input, blocks);
}

int aes_decrypt_blocks(AesContext* context, std::uint8_t* output, const std::uint8_t* input,
                       std::size_t blocks) {
    if (context == nullptr || output == nullptr || input == nullptr) return AesBadArgument;
    if (!context->isSetUp()) return AesNotSetUp;
    return runBlocks(context->decrypt_, output, input, blocks);
}

int aes_encrypt(AesContext* context, std::uint8_t* output, const std::uint8_t* input) {
    return aes_encrypt_blocks(context, output, input, 1);
}

int aes_decrypt(AesContext* context, std::uint8_t* output, const std::uint8_t* input) {
    return aes_decrypt_blocks(context, output, input, 1);
}

}  // namespace kelm
