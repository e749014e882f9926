// The cipher functions of the crypto library, loaded the first time the desktop program uses a
// project file rather than when the program starts: the library is the largest the program
// links, and loading and linking it is paid by every start, while only opening or saving a .kmf
// file needs it. The program is linked against these definitions instead of the library itself;
// each forwards to the library's own function, which the first call loads. A function the
// program calls that is missing here makes the program name the library again (the case
// kelmprogrammer_loads_libcrypto_on_first_use says so). Where the library cannot be loaded, the
// calls fail as the library's do (no context, no cipher) and the reason goes to the standard
// error once; the project file's open or save then reports that its cipher cannot be keyed.
#include <openssl/evp.h>

#include "platform/library_on_first_use.h"

namespace {

const kelm::platform::LibraryOnFirstUse& library() {
    static const kelm::platform::LibraryOnFirstUse loaded("libcrypto.so.3", "the crypto library");
    return loaded;
}

}  // namespace

#define KELM_CRYPTO(name) KELM_FORWARD_TO(library(), name)

extern "C" {

const EVP_CIPHER* EVP_aes_128_ecb(void) {
    KELM_CRYPTO(EVP_aes_128_ecb);
    return forward != nullptr ? forward() : nullptr;
}

const EVP_CIPHER* EVP_aes_192_ecb(void) {
    KELM_CRYPTO(EVP_aes_192_ecb);
    return forward != nullptr ? forward() : nullptr;
}

const EVP_CIPHER* EVP_aes_256_ecb(void) {
    KELM_CRYPTO(EVP_aes_256_ecb);
    return forward != nullptr ? forward() : nullptr;
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) {
    KELM_CRYPTO(EVP_CIPHER_CTX_new);
    return forward != nullptr ? forward() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) {
    // Freeing no context needs no library: a cipher never keyed does this when it goes.
    if (ctx == nullptr) return;
    KELM_CRYPTO(EVP_CIPHER_CTX_free);
    if (forward != nullptr) forward(ctx);
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                      const unsigned char* key, const unsigned char* iv, int enc) {
    KELM_CRYPTO(EVP_CipherInit_ex);
    return forward != nullptr ? forward(ctx, cipher, impl, key, iv, enc) : 0;
}

int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* c, int pad) {
    KELM_CRYPTO(EVP_CIPHER_CTX_set_padding);
    return forward != nullptr ? forward(c, pad) : 0;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                     int inl) {
    KELM_CRYPTO(EVP_CipherUpdate);
    return forward != nullptr ? forward(ctx, out, outl, in, inl) : 0;
}

}  // extern "C"
