#pragma once
// The cipher library of the text database, loaded at the first decryption of the process instead
// of with the runtime library: a process that never reads a text (an import, a query, a child
// that prints nothing) never maps it, and the library is as large as the runtime's own code.
//
// The functions are the library's own, reached through pointers of their declared types, so a
// call reads as the direct call it replaces and decrypts the same way.
// The key schedule and block function of AES are the library's long-standing interface, marked
// deprecated in favour of the cipher objects of its providers; see ThreadCipher in runuti.cpp for
// why they are used.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/modes.h>
#include <openssl/params.h>

namespace tarvikrte::runuti_cipher {

// Every function of the library the text database calls.
#define TVK_TEXT_CIPHER_FUNCTIONS(X)                                                                         \
    X(AES_set_encrypt_key)                                                                                   \
    X(AES_encrypt)                                                                                           \
    X(CRYPTO_gcm128_new) X(CRYPTO_gcm128_setiv) X(CRYPTO_gcm128_decrypt) X(CRYPTO_gcm128_finish)             \
    X(CRYPTO_gcm128_release)                                                                                 \
    X(EVP_aes_256_gcm) X(EVP_CIPHER_fetch) X(EVP_CIPHER_get0_name)                                           \
    X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_ctrl) X(EVP_CIPHER_CTX_set_params)         \
    X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex)                                        \
    X(OSSL_PARAM_construct_octet_string) X(OSSL_PARAM_construct_end)

struct Library {
#define TVK_TEXT_CIPHER_POINTER(f) decltype(&::f) f = nullptr;
    TVK_TEXT_CIPHER_FUNCTIONS(TVK_TEXT_CIPHER_POINTER)
#undef TVK_TEXT_CIPHER_POINTER
};

// The library, loaded on the first call (from any thread; no GIL needed) and kept for the process.
// Throws std::runtime_error when it or one of its functions cannot be found; the next call tries
// again.
const Library& Lib();

}  // namespace tarvikrte::runuti_cipher
