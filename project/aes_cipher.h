#pragma once

#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

namespace kelm {

// An AES key schedule for single-block (ECB) encryption and decryption, standard AES as
// FIPS-197 defines it, carried out by OpenSSL. A default-constructed context is not set up:
// the block operations refuse it until aes_set_key succeeds.
class AesContext {
public:
    AesContext() = default;
    ~AesContext();
    AesContext(const AesContext&) = delete;
    AesContext& operator=(const AesContext&) = delete;

    // 10, 12 or 14 once a key is set, 0 before.
    int rounds() const { return rounds_; }
    bool isSetUp() const { return encrypt_ != nullptr && decrypt_ != nullptr; }

private:
    friend int aes_set_key(AesContext*, const std::uint8_t*, unsigned);
    friend int aes_encrypt_blocks(AesContext*, std::uint8_t*, const std::uint8_t*, std::size_t);
    friend int aes_decrypt_blocks(AesContext*, std::uint8_t*, const std::uint8_t*, std::size_t);
    void release();

    int rounds_ = 0;
    evp_cipher_ctx_st* encrypt_ = nullptr;
    evp_cipher_ctx_st* decrypt_ = nullptr;
};

inline constexpr std::size_t kAesBlockSize = 16;

// Result codes of the three AES operations.
enum AesResult : int { AesOk = 0, AesBadArgument = 1, AesNotSetUp = 2 };

// Expands `key` (keyBits 128, 192 or 256) into `context`. 0 on success; 1 for a missing
// context or key or another length (the context is then not set up).
int aes_set_key(AesContext* context, const std::uint8_t* key, unsigned keyBits);

// One 16-byte block. 0 on success; 1 for a missing argument; 2 for a context not set up.
int aes_encrypt(AesContext* context, std::uint8_t* output, const std::uint8_t* input);
int aes_decrypt(AesContext* context, std::uint8_t* output, const std::uint8_t* input);

// `blocks` consecutive 16-byte blocks, each on its own (ECB); same codes as above.
int aes_encrypt_blocks(AesContext* context, std::uint8_t* output, const std::uint8_t* input,
                       std::size_t blocks);
int aes_decrypt_blocks(AesContext* context, std::uint8_t* output, const std::uint8_t* input,
                       std::size_t blocks);

}  // namespace kelm
