/* Calling-convention and export macros shared by the public headers. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define QFAX_EXTERN_C extern "C"
#else
#define QFAX_EXTERN_C
#endif

/* Kernel services take their arguments on the stack and remove them
   themselves (stdcall on 32-bit Windows); elsewhere the macro is empty. */
#if defined(_WIN32) && !defined(_WIN64)
#define QFAX_KERNEL_CALL __stdcall
#else
#define QFAX_KERNEL_CALL
#endif

/* Calling convention of the codec's own exports and of the callbacks and
   row functions handed over in the kernel's records: stdcall as well on
   32-bit Windows (DllMain must be, and so every function that crosses
   between kernel and codec has one convention); empty elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define QFAX_CALL __stdcall
#else
#define QFAX_CALL
#endif

/* Visibility of the codec's exports and of the kernel's services. */
#if defined(_WIN32)
#define QFAX_EXPORT
#define QCORE_EXPORT
#else
#define QFAX_EXPORT __attribute__((visibility("default")))
#define QCORE_EXPORT __attribute__((visibility("default")))
#endif
