#include "tarvikrte/_rfw/fwtdb/runuti_cipher.hpp"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <stdexcept>
#include <string>

namespace tarvikrte::runuti_cipher {

namespace {

#define TVK_TEXT_CIPHER_TEXT(x) #x
#define TVK_TEXT_CIPHER_NUMBER(x) TVK_TEXT_CIPHER_TEXT(x)
// The library the headers above describe, by the name its major version gives it.
constexpr const char* kLibraryName = "libcrypto.so." TVK_TEXT_CIPHER_NUMBER(OPENSSL_VERSION_MAJOR);

const Library* Load() {
    // Kept open for the process: the pointers below, and the thread contexts made from them, live
    // as long as it does.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error(std::string("the text cipher library cannot be loaded: ") + (why ? why : kLibraryName));
    }
    auto* lib = new Library();  // never freed, as the library is never closed
    bool complete = true;
    const char* missing = nullptr;
#define TVK_TEXT_CIPHER_FIND(f)                                                    \
    lib->f = reinterpret_cast<decltype(&::f)>(dlsym(handle, #f));                  \
    if (lib->f == nullptr && complete) {                                           \
        complete = false;                                                          \
        missing = #f;                                                              \
    }
    TVK_TEXT_CIPHER_FUNCTIONS(TVK_TEXT_CIPHER_FIND)
#undef TVK_TEXT_CIPHER_FIND
    if (!complete) {
        delete lib;
        throw std::runtime_error(std::string("the text cipher library has no ") + missing);
    }
    return lib;
}

}  // namespace

const Library& Lib() {
    // Initialised once; a failed load leaves it to the next call. Loading takes no lock of the
    // runtime and no GIL, so a thread that waits here waits only for the dynamic loader.
    static const Library* lib = Load();
    return *lib;
}

}  // namespace tarvikrte::runuti_cipher
