#pragma once

// Marks a printf-style function for the compiler's format checks, in the C99 dialect (%zu,
// %llu) that the program's formatting uses on every system.
#if defined(__MINGW32__)
#define KELM_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define KELM_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#endif
