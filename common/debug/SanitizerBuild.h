#pragma once

// VESK_ADDRESS_SANITIZER is 1 where this file is compiled with
// AddressSanitizer. GCC says so with __SANITIZE_ADDRESS__; clang (before
// version 16) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VESK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VESK_ADDRESS_SANITIZER
#define VESK_ADDRESS_SANITIZER 0
#endif
