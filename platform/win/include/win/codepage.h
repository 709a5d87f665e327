// Code-page conversion: the ANSI code page is UTF-8; wide text is UTF-16.
#pragma once

#include "win/base.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

UINT GetACP();    // 65001
UINT GetOEMCP();  // 65001

// CP_ACP, CP_OEMCP, CP_THREAD_ACP and CP_UTF8 (others: ERROR_INVALID_PARAMETER).
// srcLength -1: up to and with the NUL. dstSize 0: the units needed. Too small a
// buffer: 0 with ERROR_INSUFFICIENT_BUFFER. Invalid UTF-8 becomes U+FFFD, or with
// MB_ERR_INVALID_CHARS fails with ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength,
                        LPWSTR dst, int dstSize);
// Unpaired surrogates cannot be converted exactly: they become U+FFFD's UTF-8 (or
// defaultChar when given), *usedDefaultChar is set TRUE; with WC_ERR_INVALID_CHARS
// the call fails with ERROR_NO_UNICODE_TRANSLATION. For CP_UTF8 Windows requires
// defaultChar and usedDefaultChar to be null; here they are accepted for every page.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength,
                        LPSTR dst, int dstSize, LPCSTR defaultChar, LPBOOL usedDefaultChar);
