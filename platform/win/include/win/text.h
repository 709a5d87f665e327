// Case mapping and locale comparison of texts.
#pragma once

#include "win/base.h"

#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_INVARIANT 0x007Fu

#define NORM_IGNORECASE 0x00000001u
#define SORT_STRINGSORT 0x00001000u

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

// 8-bit text is UTF-8: only the ASCII letters change case (bytes of multi-byte
// characters are left alone). Returns the count processed.
DWORD CharUpperBuffA(LPSTR text, DWORD length);
DWORD CharLowerBuffA(LPSTR text, DWORD length);
// UTF-16: the C library's wide case mapping for units outside the surrogates.
DWORD CharUpperBuffW(LPWSTR text, DWORD length);
DWORD CharLowerBuffW(LPWSTR text, DWORD length);

// Compares by the collation of the user's locale (LC_COLLATE of the environment;
// byte order in the "C" locale). Lengths of -1 mean NUL-terminated. NORM_IGNORECASE
// folds ASCII letters first. Returns CSTR_*, or 0 with ERROR_INVALID_PARAMETER.
int CompareStringA(DWORD locale, DWORD flags, LPCSTR a, int lengthA, LPCSTR b, int lengthB);
int CompareStringW(DWORD locale, DWORD flags, LPCWSTR a, int lengthA, LPCWSTR b, int lengthB);
