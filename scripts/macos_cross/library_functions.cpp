// The functions of libzstd that the forecast uses. The macOS build links the library (Homebrew's
// zstd, found by pkg-config); the cross toolchain has only its header, which the cross check
// takes from this machine's libzstd-dev. Like objcxx_functions.cpp, this file lists the symbols
// allowed to stay undefined: a new libzstd function in the engine shows up as undefined.
#include <zstd.h>

#include <cstdlib>

extern "C" {

ZSTD_CCtx* ZSTD_createCCtx(void) { return nullptr; }
size_t ZSTD_freeCCtx(ZSTD_CCtx*) { return 0; }
size_t ZSTD_CCtx_reset(ZSTD_CCtx*, ZSTD_ResetDirective) { std::abort(); }
size_t ZSTD_CCtx_setParameter(ZSTD_CCtx*, ZSTD_cParameter, int) { std::abort(); }
size_t ZSTD_CCtx_setPledgedSrcSize(ZSTD_CCtx*, unsigned long long) { std::abort(); }
size_t ZSTD_compressBound(size_t) { std::abort(); }
size_t ZSTD_compress2(ZSTD_CCtx*, void*, size_t, const void*, size_t) { std::abort(); }
unsigned ZSTD_isError(size_t) { std::abort(); }

}
