// UTF-8 <-> UTF-16 conversion for the ANSI code page (UTF-8 here).
#include "internal.h"

namespace {

// Converts text between UTF-8 and UTF-16, treating the ANSI, OEM and thread code pages as UTF-8
// too. The two Windows-style functions check their arguments, decode one code point at a time and
// pass it to a small writer that counts only when the buffer size is 0. Bad input becomes a
// replacement or, if the flags ask for it, an error. The string helpers at the end call them
// twice, first for the length and then for the text.
bool KnownPage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

// Decodes one UTF-8 sequence at s[i..n); returns the code point or -1 for an
// invalid sequence, advancing i past what was consumed (at least one byte).
long DecodeUtf8(const unsigned char* s, size_t n, size_t& i) {
  // Needs i < n on entry, as the first byte is read without a check.
  unsigned char c = s[i++];
  if (c < 0x80) return c;
  int len;
  long cp;
  // Only the second byte has a narrowed range; later ones accept all of 0x80..0xBF.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 2, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 3, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Stray continuation bytes, 0xC0 and 0xC1 (which could only start overlong forms) and anything
    // above 0xF4 end here, with one byte consumed.
    return -1;
  }
  // A bad byte is not consumed: it starts the next sequence (one U+FFFD for
  // each maximal bad part, as the Unicode standard recommends).
  for (int k = 0; k < len; ++k) {
    if (i >= n) return -1;
    unsigned char b = s[i];
    if (k == 0 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return -1;
    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

UINT GetACP() { return CP_UTF8; }
UINT GetOEMCP() { return CP_UTF8; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize) {
  if (!KnownPage(codePage) || !src || srcLength == 0 || dstSize < 0 || (dstSize > 0 && !dst) ||
      srcLength < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  // With -1 the terminator is part of the input, so it is converted and counted in the result. An
  // explicit length adds none, and zeros inside are converted like other characters.
  size_t n = srcLength == -1 ? std::char_traits<char>::length(src) + 1 : (size_t)srcLength;
  size_t out = 0;
  // With a size of 0 nothing is written and only the needed length grows.
  auto put = [&](WCHAR u) -> bool {
    if (dstSize > 0) {
      if (out >= (size_t)dstSize) return false;
      dst[out] = u;
    }
    ++out;
    return true;
  };
  for (size_t i = 0; i < n;) {
    long cp = DecodeUtf8(s, n, i);
    if (cp < 0) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = 0xFFFD;
    }
    bool ok;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper and lower ten bits give D83D and DE00.
      cp -= 0x10000;
      ok = put((WCHAR)(0xD800 + (cp >> 10))) && put((WCHAR)(0xDC00 + (cp & 0x3FF)));
    } else {
      ok = put((WCHAR)cp);
    }
    if (!ok) {
      // What fitted before this point is already in the buffer, so the caller must not take its
      // contents for a full result.
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
  }
  // The result is an int, so a longer count cannot be returned.
  if (out > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return (int)out;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!KnownPage(codePage) || !src || srcLength == 0 || dstSize < 0 || (dstSize > 0 && !dst) ||
      srcLength < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = srcLength == -1 ? std::char_traits<char16_t>::length(src) + 1 : (size_t)srcLength;
  size_t out = 0;
  bool usedDefault = false;
  auto put = [&](const char* bytes, size_t k) -> bool {
    if (dstSize > 0) {
      // A sequence goes in whole or not at all, so the output is never cut inside a character.
      if (out + k > (size_t)dstSize) return false;
      for (size_t j = 0; j < k; ++j) dst[out + j] = bytes[j];
    }
    out += k;
    return true;
  };
  for (size_t i = 0; i < n;) {
    unsigned long cp = src[i++];
    bool bad = false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i < n && src[i] >= 0xDC00 && src[i] <= 0xDFFF) {
        // Joins a pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i++] - 0xDC00);
      } else {
        // The unit after a lone high surrogate is not consumed; it is read on its own in the next
        // round.
        bad = true;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      bad = true;
    }
    char buf[4];
    size_t k;
    bool ok;
    if (bad) {
      if (flags & WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      usedDefault = true;
      if (defaultChar) {
        // The whole default string is inserted, whatever its length, once for each bad unit.
        ok = put(defaultChar, std::char_traits<char>::length(defaultChar));
      } else {
        ok = put("\xEF\xBF\xBD", 3);
      }
    } else {
      if (cp < 0x80) {
        buf[0] = (char)cp, k = 1;
      } else if (cp < 0x800) {
        // The lead byte carries the top bits and each further byte six more: U+00E9 becomes C3 A9.
        buf[0] = (char)(0xC0 | (cp >> 6)), buf[1] = (char)(0x80 | (cp & 0x3F)), k = 2;
      } else if (cp < 0x10000) {
        buf[0] = (char)(0xE0 | (cp >> 12)), buf[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (cp & 0x3F)), k = 3;
      } else {
        buf[0] = (char)(0xF0 | (cp >> 18)), buf[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = (char)(0x80 | ((cp >> 6) & 0x3F)), buf[3] = (char)(0x80 | (cp & 0x3F)), k = 4;
      }
      ok = put(buf, k);
    }
    if (!ok) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
  }
  // Reached only when all input was converted; the earlier failures leave the caller's flag as it
  // was.
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  if (out > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return (int)out;
}

namespace winimpl {

std::string Utf16ToUtf8(const WCHAR* s, size_t n) {
  std::string r;
  // The upper limit keeps the cast to int from turning negative, where -1 would mean a terminated
  // string.
  if (!s || n == 0 || n > 0x7FFFFFFF) return r;
  // Both passes use the same input and no flags, so bad surrogates become U+FFFD instead of
  // failing and the measured length fits the second pass.
  int len = WideCharToMultiByte(CP_UTF8, 0, s, (int)n, nullptr, 0, nullptr, nullptr);
  r.resize((size_t)len);
  WideCharToMultiByte(CP_UTF8, 0, s, (int)n, r.data(), len, nullptr, nullptr);
  return r;
}

std::string Utf16ToUtf8(const WCHAR* s) {
  return s ? Utf16ToUtf8(s, std::char_traits<char16_t>::length(s)) : std::string();
}

std::u16string Utf8ToUtf16(const char* s, size_t n) {
  std::u16string r;
  if (!s || n == 0 || n > 0x7FFFFFFF) return r;
  // Measures first, as above; the explicit length means that zeros inside the text are kept and no
  // terminator is counted.
  int len = MultiByteToWideChar(CP_UTF8, 0, s, (int)n, nullptr, 0);
  r.resize((size_t)len);
  MultiByteToWideChar(CP_UTF8, 0, s, (int)n, r.data(), len);
  return r;
}

}  // namespace winimpl
