// Known answers of the cipher catalogue against OpenSSL, Crypto++ and the
// published vectors, with the byte-order conventions of the stored format.
#ifdef TAVO_TEST_CIPHER_REFS
#define OPENSSL_SUPPRESS_DEPRECATED  // RC2_set_key: the raw expansion is compared
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rc2.h>

#include <cryptopp/blowfish.h>
#include <cryptopp/cast.h>
#include <cryptopp/idea.h>
#include <cryptopp/rc5.h>
#include <cryptopp/rc6.h>
#include <cryptopp/skipjack.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "basetools/vcrypt.h"
#include "cipher_impl.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& s) {
  Bytes out;
  std::string digits;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 29 + (i >> 3) * 7);
  return b;
}

// Exchanges the bytes of every word of `width` bytes.
Bytes SwapWords(Bytes b, size_t width) {
  for (size_t i = 0; i + width <= b.size(); i += width) std::reverse(b.begin() + i, b.begin() + i + width);
  return b;
}

void LoadProviders() {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  ASSERT_NE(legacy, nullptr);
  ASSERT_NE(deflt, nullptr);
}

// Enciphers with an OpenSSL cipher, no padding; rc2Bits sets RC2's effective length.
Bytes Ossl(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, int rc2Bits = 0) {
  LoadProviders();
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EXPECT_NE(c, nullptr) << name;
  if (!c) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok = EVP_EncryptInit_ex2(ctx, c, nullptr, nullptr, nullptr) == 1;
  ok = ok && EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) == 1;
  if (rc2Bits) ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr) == 1;
  ok = ok && EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), nullptr) == 1;
  ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  ok = ok && EVP_EncryptUpdate(ctx, out.data(), &n1, data.data(), int(data.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EXPECT_TRUE(ok) << name;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  out.resize(size_t(n1 + n2));
  return out;
}
Bytes OsslDecrypt(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data) {
  LoadProviders();
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok = EVP_DecryptInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), nullptr) == 1;
  ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  ok = ok && EVP_DecryptUpdate(ctx, out.data(), &n1, data.data(), int(data.size())) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EXPECT_TRUE(ok) << name;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  out.resize(size_t(n1 + n2));
  return out;
}

Bytes C(uint32_t type, Bytes buf, const Bytes& key, const Bytes& key2 = {}) {
  EXPECT_EQ(vcrypt::CBuffer(type, buf.data(), uint32_t(buf.size()), uint32_t(key.size()), key.data(),
                            uint32_t(key2.size()), key2.data()),
            vcrypt::stDone);
  return buf;
}
Bytes D(uint32_t type, Bytes buf, const Bytes& key, const Bytes& key2 = {}) {
  EXPECT_EQ(vcrypt::DBuffer(type, buf.data(), uint32_t(buf.size()), uint32_t(key.size()), key.data(),
                            uint32_t(key2.size()), key2.data()),
            vcrypt::stDone);
  return buf;
}

template <class Cipher>
Bytes CppEcb(const Bytes& key, const Bytes& data, unsigned rounds = 0) {
  Bytes out(data.size());
  typename Cipher::Encryption e;
  if (rounds)
    e.SetKeyWithRounds(key.data(), key.size(), int(rounds));
  else
    e.SetKey(key.data(), key.size());
  const size_t bs = e.BlockSize();
  for (size_t i = 0; i + bs <= data.size(); i += bs) e.ProcessBlock(data.data() + i, out.data() + i);
  return out;
}

// CBC with a zero start on whole blocks, built from single-block encryptions.
template <class F>
Bytes CbcOf(Bytes data, size_t bs, F ecb) {
  Bytes cv(bs, 0);
  for (size_t i = 0; i + bs <= data.size(); i += bs) {
    Bytes blk(data.begin() + i, data.begin() + i + bs);
    for (size_t k = 0; k < bs; ++k) blk[k] ^= cv[k];
    cv = ecb(blk);
    std::copy(cv.begin(), cv.end(), data.begin() + i);
  }
  return data;
}

}  // namespace

TEST(CipherKat, PublishedVectors) {
  struct Case {
    const char* name;
    uint32_t type;
    const char *key, *plain, *cipher;
  };
  const Case cases[] = {
      // FIPS 46 / NBS validation vector.
      {"DES", vcrypt::ctDES, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      // RFC 2144 appendix B.1, 128-bit key.
      {"CAST-128", vcrypt::ctCAST128, "0123456712345678234567893456789A", "0123456789ABCDEF", "238B4FE5847E44B2"},
      // RC5-32/12/16 of the RC5 paper.
      {"RC5", vcrypt::ctRC5, "00000000000000000000000000000000", "0000000000000000", "21A5DBEE154B8F6D"},
      {"RC5 b", vcrypt::ctRC5, "915F4619BE41B2516355A50110A9CE91", "21A5DBEE154B8F6D", "F7C013AC5B2B8952"},
      // RC6-32/20 of the RC6 submission, 16- and 32-byte keys.
      {"RC6 16", vcrypt::ctRC6, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "8FC3A53656B1F778C129DF4E9848A41E"},
      {"RC6 16b", vcrypt::ctRC6, "0123456789ABCDEF0112233445566778", "02132435465768798A9BACBDCEDFE0F1",
       "524E192F4715C6231F51F6367EA43F18"},
      {"RC6 32", vcrypt::ctRC6, "0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "8F5FBD0510D15FA893FA3FDA6E857EC2"},
      {"RC6 32b", vcrypt::ctRC6, "0123456789ABCDEF0112233445566778899AABBCCDDEEFF01032547698BADCFE",
       "02132435465768798A9BACBDCEDFE0F1", "C8241816F0D7E48920AD16A1674E5D48"},
      // Twofish, 256-bit keys (ecb_tbl.txt); a 16-byte zero key acts as the zero 256-bit key.
      {"Twofish 0", vcrypt::ctTwofish, "00000000000000000000000000000000", "00000000000000000000000000000000",
       "57FF739D4DC92C1BD7FC01700CC8216F"},
      {"Twofish 256", vcrypt::ctTwofish, "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF",
       "00000000000000000000000000000000", "37527BE0052334B89F0CFCCAE87CFA20"},
  };
  for (const Case& c : cases) {
    Bytes key = Hex(c.key), plain = Hex(c.plain), cipher = Hex(c.cipher);
    EXPECT_EQ(C(c.type, plain, key), cipher) << c.name;
    EXPECT_EQ(D(c.type, cipher, key), plain) << c.name;
  }
  // IDEA (the published vector) and Skipjack with every 16-bit word exchanged.
  {
    Bytes key = Hex("00010002000300040005000600070008"), plain = Hex("0000000100020003"),
          cipher = Hex("11FBED2B01986DE5");
    EXPECT_EQ(C(vcrypt::ctIDEA, SwapWords(plain, 2), SwapWords(key, 2)), SwapWords(cipher, 2));
  }
  {
    Bytes key = Hex("00998877665544332211"), plain = Hex("33221100DDCCBBAA"), cipher = Hex("2587CAE27A12D300");
    EXPECT_EQ(C(vcrypt::ctSkipjack, SwapWords(plain, 2), key), SwapWords(cipher, 2));
  }
  // CAST-256 of RFC 2612 with every 32-bit word stored little-endian.
  {
    Bytes key = Hex("2342bb9efa38542cbed0ac83940ac2988d7c47ce264908461cc1b5137ae6b604");
    Bytes plain = Hex("00000000000000000000000000000000"), cipher = Hex("4f6a2038286897b9c9870136553317fa");
    EXPECT_EQ(C(vcrypt::ctCAST256, SwapWords(plain, 4), SwapWords(key, 4)), SwapWords(cipher, 4));
  }
}

TEST(CipherKat, OpenSslBlocksAndChains) {
  Bytes data = Pattern(64, 3);
  Bytes zero8(8, 0);
  // DES: one block is ECB, whole blocks are CBC with a zero start.
  Bytes k8 = Hex("0123456789ABCDEF");
  EXPECT_EQ(C(vcrypt::ctDES, data, k8), Ossl("DES-CBC", k8, zero8, data));
  // Two-key triple DES: a single block is EDE; longer buffers are three CBC passes.
  Bytes k2 = Hex("FEDCBA9876543210");
  Bytes one(data.begin(), data.begin() + 8);
  Bytes ede = k8;
  ede.insert(ede.end(), k2.begin(), k2.end());
  EXPECT_EQ(C(vcrypt::ctDES2, one, k8, k2), Ossl("DES-EDE-ECB", ede, {}, one));
  Bytes pass = Ossl("DES-CBC", k8, zero8, data);
  pass = OsslDecrypt("DES-CBC", k2, zero8, pass);
  pass = Ossl("DES-CBC", k8, zero8, pass);
  EXPECT_EQ(C(vcrypt::ctDES2, data, k8, k2), pass);
  // CAST-128 with its 16-byte fitted key.
  Bytes k16 = Pattern(16, 0x41);
  EXPECT_EQ(C(vcrypt::ctCAST128, data, k16), Ossl("CAST5-CBC", k16, zero8, data));
  // RC2 with 1024 effective bits on raw keys of several lengths.
  for (size_t len : {1u, 5u, 8u, 16u, 33u, 128u}) {
    Bytes k = Pattern(len, uint8_t(len));
    EXPECT_EQ(C(vcrypt::ctRC2, data, k), Ossl("RC2-CBC", k, zero8, data, 1024)) << len;
  }
  // RC4 with its 16-byte fitted key, odd lengths included.
  Bytes stream = Pattern(1001, 9);
  EXPECT_EQ(C(vcrypt::ctRC4, stream, k16), Ossl("RC4", k16, {}, stream));
}

TEST(CipherKat, RfcRc2ExpansionAt1024Bits) {
  // The RFC's 16-byte key with 128 effective bits reduces nothing beyond
  // PITABLE[L[0]] when the effective length is 1024: compare the raw expansions.
  for (size_t len = 1; len <= 128; len += 7) {
    Bytes k = Pattern(len, uint8_t(3 * len));
    RC2_KEY ref;
    RC2_set_key(&ref, int(len), k.data(), 1024);
    vcrypt::detail::Rc2Key mine;
    vcrypt::detail::Rc2Schedule(mine, k.data(), uint32_t(len));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(mine.k[i], uint16_t(ref.data[i])) << len << " " << i;
  }
}

TEST(CipherKat, CryptoPlusPlusBlocks) {
  Bytes d8 = Pattern(32, 0x10), d16 = Pattern(64, 0x20);
  // IDEA with LE 16-bit words: Crypto++ reads BE words.
  Bytes ki = Pattern(16, 0x55);
  EXPECT_EQ(SwapWords(C(vcrypt::ctIDEA, d8, ki), 2),
            CbcOf(SwapWords(d8, 2), 8, [&](const Bytes& b) { return CppEcb<CryptoPP::IDEA>(SwapWords(ki, 2), b); }));
  // Two-key IDEA: a single block is E1(D2(E1(x))).
  {
    Bytes k2 = Pattern(16, 0x99), blk(d8.begin(), d8.begin() + 8);
    CryptoPP::IDEA::Encryption e1(SwapWords(ki, 2).data(), 16);
    CryptoPP::IDEA::Decryption d2(SwapWords(k2, 2).data(), 16);
    Bytes x = SwapWords(blk, 2);
    e1.ProcessBlock(x.data());
    d2.ProcessBlock(x.data());
    e1.ProcessBlock(x.data());
    EXPECT_EQ(SwapWords(C(vcrypt::ctIDEA2, blk, ki, k2), 2), x);
  }
  // RC5-32/12/16.
  Bytes k5 = Pattern(16, 0x77);
  EXPECT_EQ(C(vcrypt::ctRC5, d8, k5), CbcOf(d8, 8, [&](const Bytes& b) { return CppEcb<CryptoPP::RC5>(k5, b, 12); }));
  // RC6-32/20 on raw keys (Crypto++ takes 16, 24 and 32 bytes).
  for (size_t len : {16u, 24u, 32u}) {
    Bytes k = Pattern(len, uint8_t(len + 1));
    EXPECT_EQ(C(vcrypt::ctRC6, d16, k), CbcOf(d16, 16, [&](const Bytes& b) { return CppEcb<CryptoPP::RC6>(k, b); }))
        << len;
  }
  // CAST-256 with LE 32-bit words of key and block.
  Bytes k32 = Pattern(32, 0x31);
  EXPECT_EQ(SwapWords(C(vcrypt::ctCAST256, d16, k32), 4),
            CbcOf(SwapWords(d16, 4), 16,
                  [&](const Bytes& b) { return CppEcb<CryptoPP::CAST256>(SwapWords(k32, 4), b); }));
  // Skipjack with LE 16-bit block words, key bytes as published. Crypto++
  // keeps key and block in reversed byte order (its published-vector test
  // reverses them), so published(k, x) = reverse(Crypto++(reverse k, reverse x)).
  auto skipjack = [](const Bytes& key, const Bytes& b) {
    Bytes r(b.rbegin(), b.rend());
    r = CppEcb<CryptoPP::SKIPJACK>(Bytes(key.rbegin(), key.rend()), r);
    return Bytes(r.rbegin(), r.rend());
  };
  EXPECT_EQ(skipjack(Hex("00998877665544332211"), Hex("33221100DDCCBBAA")), Hex("2587CAE27A12D300"))
      << "convention of the comparison";
  Bytes k10 = Pattern(10, 0x66);
  EXPECT_EQ(SwapWords(C(vcrypt::ctSkipjack, d8, k10), 2),
            CbcOf(SwapWords(d8, 2), 8, [&](const Bytes& b) { return skipjack(k10, b); }));
  // Twofish always runs the 256-bit schedule on the zero-padded raw key.
  for (size_t len : {1u, 16u, 24u, 32u, 40u}) {
    Bytes k = Pattern(len, uint8_t(len * 5));
    Bytes k256(32, 0);
    std::copy(k.begin(), k.begin() + std::min<size_t>(len, 32), k256.begin());
    EXPECT_EQ(C(vcrypt::ctTwofish, d16, k),
              CbcOf(d16, 16, [&](const Bytes& b) { return CppEcb<CryptoPP::Twofish>(k256, b); }))
        << len;
  }
}

TEST(CipherKat, BlowfishRoundsMatchPublishedBlowfish) {
  // With the published tables and a zero start the rounds are published
  // Blowfish except for the exchanged output halves.
  Bytes key = Pattern(16, 0x5A), blk = Pattern(8, 0x11);
  vcrypt::detail::BlowfishKey k;
  vcrypt::detail::BlowfishSetup(k, key.data(), true);
  uint32_t l = vcrypt::detail::LoadBE32(blk.data()), r = vcrypt::detail::LoadBE32(blk.data() + 4);
  vcrypt::detail::BlowfishWords(k, l, r, false);
  Bytes mine(8);
  vcrypt::detail::StoreBE32(mine.data(), r);
  vcrypt::detail::StoreBE32(mine.data() + 4, l);
  EXPECT_EQ(mine, CppEcb<CryptoPP::Blowfish>(key, blk));
  vcrypt::detail::BlowfishWords(k, l, r, true);
  EXPECT_EQ(l, vcrypt::detail::LoadBE32(blk.data()));
  EXPECT_EQ(r, vcrypt::detail::LoadBE32(blk.data() + 4));
}

#endif  // TAVO_TEST_CIPHER_REFS
