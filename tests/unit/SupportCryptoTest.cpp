/*
 * Checks the crypto helpers in two ways: against fixed expected values, and by comparing two
 * routes that must agree, such as piecewise and one-pass encryption, or encrypting and decrypting.
 * Ciphers and digest streams take a run of update calls closed by one finish. The RSA tests use a
 * development key pair from the test helpers and need the openssl command to convert its public
 * half.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "SupportTestKeys.h"
#include "base/crypto/AesCbc.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Digest.h"
#include "base/crypto/Rsa.h"
#include "base/crypto/SaltedKey.h"
#include "base/crypto/SecureRandom.h"

namespace klaxo::crypto {
namespace {

// Two digits make one byte, so "0A" gives a single byte of value 10. A leftover odd digit is
// ignored, and std::stoi throws if a pair does not start with a hex digit.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF.
std::string upperHex(const std::string& bytes) {
  auto text = lowercaseHex(bytes);
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// `openssl enc -aes-256-cbc -md sha256 -pass pass:<phrase> -S 0001020304050607 -P`
TEST(SupportCryptoTest, KeyAndIvMatchTheEncCommand) {
  auto derived = deriveKeyAndIv("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=", fromHex("0001020304050607"));
  ASSERT_TRUE(derived);
  // 64 hex digits are the 32 bytes of an AES-256 key; the 32 digits of the IV are one 16-byte
  // block.
  EXPECT_EQ(upperHex(derived->key), "1956A96465B0A672AD88079305734A159A7EE70231AA788136558E13BC449F0D");
  EXPECT_EQ(upperHex(derived->iv), "AFED47EFF4BDBFCCD738E414555B5081");
}

TEST(SupportCryptoTest, Base64OfKnownTexts) {
  // Covers both padding lengths and none. Three 0xFF bytes are 24 set bits, so four groups of
  // value 63, each written as "/".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string(3, '\xff'), "////"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes) << text;
  }
  // In turn: a length that is not a multiple of four, too much padding, a character outside the
  // alphabet, text after the padding, and padding at the start.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg="}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(SupportCryptoTest, PassPhraseTextOf32RandomBytesIs44Characters) {
  auto bytes = secureRandomBytes(32);
  ASSERT_TRUE(bytes);
  // Base64 turns every started group of three bytes into four characters: 32 bytes make 11 groups,
  // hence 44.
  EXPECT_EQ(base64Encode(*bytes).size(), 44u);
  auto uuid = randomUuidText();
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->size(), 36u);
  EXPECT_EQ(uuid->find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_NE(*uuid, *randomUuidText());
}

TEST(SupportCryptoTest, Sha512StreamEqualsOneShotDigest) {
  std::string data(3 * 1000 + 7, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  Sha512Stream stream;
  // Pieces of 1000 bytes do not line up with the 128-byte blocks of SHA-512, so the stream has to
  // carry a remainder. The last piece is just 7 bytes, as substr stops at the end.
  for (std::size_t at = 0; at < data.size(); at += 1000) stream.update(std::string_view(data).substr(at, 1000));
  EXPECT_EQ(stream.finish(), sha512(data));
  EXPECT_EQ(lowercaseHex(*sha512("abc")).substr(0, 16), "ddaf35a193617aba");
}

TEST(SupportCryptoTest, PiecewiseCipherEqualsOnePassAndDecrypts) {
  KeyAndIv keyAndIv;
  keyAndIv.key = std::string(32, 'k');
  keyAndIv.iv = std::string(16, 'i');
  const std::string plain(1000, 'p');
  // Sizes around the 16-byte block: below it, exactly on it, just above it, and everything at
  // once. The 1000 bytes end in half a block, so finish has to pad.
  for (std::size_t piece : {1u, 15u, 16u, 17u, 1000u}) {
    auto whole = AesCbc::make(AesCbc::Direction::Encrypt, keyAndIv);
    auto pieces = AesCbc::make(AesCbc::Direction::Encrypt, keyAndIv);
    std::string one, many;
    ASSERT_TRUE(whole->update(plain, one) && whole->finish(one));
    for (std::size_t at = 0; at < plain.size(); at += piece) {
      ASSERT_TRUE(pieces->update(std::string_view(plain).substr(at, piece), many));
    }
    ASSERT_TRUE(pieces->finish(many));
    EXPECT_EQ(one, many) << piece;
    auto back = AesCbc::make(AesCbc::Direction::Decrypt, keyAndIv);
    std::string decrypted;
    ASSERT_TRUE(back->update(one, decrypted) && back->finish(decrypted));
    EXPECT_EQ(decrypted, plain);
  }
  // 31 bytes are no AES-256 key, so make returns nothing.
  keyAndIv.key.pop_back();
  EXPECT_FALSE(AesCbc::make(AesCbc::Direction::Encrypt, keyAndIv));
}

TEST(SupportCryptoTest, CipherIntoABufferEqualsTheAppendingFormAndNeedsRoomForABlock) {
  KeyAndIv keyAndIv;
  keyAndIv.key = std::string(32, 'k');
  keyAndIv.iv = std::string(16, 'i');
  const std::string plain(1000, 'p');
  auto appending = AesCbc::make(AesCbc::Direction::Encrypt, keyAndIv);
  auto buffered = AesCbc::make(AesCbc::Direction::Encrypt, keyAndIv);
  std::string expected, actual;
  // 77 is not a multiple of 16: after the first piece four whole blocks (64 bytes) can be written
  // and 13 bytes have to wait.
  for (std::size_t at = 0; at < plain.size(); at += 77) {
    const auto piece = std::string_view(plain).substr(at, 77);
    ASSERT_TRUE(appending->update(piece, expected));
    // Bytes held back from earlier pieces can come out with this one, hence room for an extra
    // block.
    std::string room(piece.size() + AesCbc::kBlockSize, '\0');
    // Too little room fails without touching the cipher's state.
    EXPECT_FALSE(buffered->update(piece, std::span<char>(room).first(room.size() - 1)));
    // The buffer is larger than the output, so just the reported number of bytes is appended.
    const auto written = buffered->update(piece, std::span<char>(room));
    ASSERT_TRUE(written);
    actual.append(room, 0, *written);
  }
  ASSERT_TRUE(appending->finish(expected) && buffered->finish(actual));
  EXPECT_EQ(actual, expected);
}

// The development public key in both PEM forms the configuration may hold.
std::string pkcs1FormOf(const std::string& spki) {
  // Re-encode through the command line, which the support team also uses.
  const auto in = std::filesystem::temp_directory_path() / "klaxo-spki.pem";
  const auto out = std::filesystem::temp_directory_path() / "klaxo-pkcs1.pem";
  {
    // The inner scope closes the file, so its content is on disk before openssl reads it.
    std::ofstream file(in);
    file << spki;
  }
  const auto command =
      "openssl rsa -pubin -in " + in.string() + " -RSAPublicKey_out -out " + out.string() + " 2>/dev/null";
  // An EXPECT lets the function go on to remove its temporary files after a failure.
  EXPECT_EQ(std::system(command.c_str()), 0);
  auto text = klaxo::testing::readText(out);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return text;
}

TEST(SupportCryptoTest, RsaPkcs1RoundTripsWithBothPublicKeyForms) {
  const auto spki = klaxo::testing::developmentPublicKey();
  const auto pkcs1 = pkcs1FormOf(spki);
  // Makes sure the conversion took place; otherwise the loop could test one form twice.
  ASSERT_NE(pkcs1.find("BEGIN RSA PUBLIC KEY"), std::string::npos);
  for (const auto& key : {spki, pkcs1}) {
    // PKCS #1 encryption padding is random, so the output differs from call to call and is checked
    // by decrypting it. 256 bytes is the size of a 2048-bit modulus.
    auto encrypted = rsaPkcs1Encrypt(key, "pass phrase");
    ASSERT_TRUE(std::holds_alternative<std::string>(encrypted));
    EXPECT_EQ(std::get<std::string>(encrypted).size(), 256u);
    auto decrypted = rsaPkcs1Decrypt(klaxo::testing::developmentPrivateKey(), std::get<std::string>(encrypted));
    ASSERT_TRUE(std::holds_alternative<std::string>(decrypted));
    EXPECT_EQ(std::get<std::string>(decrypted), "pass phrase");
  }
}

TEST(SupportCryptoTest, TextsThatAreNoRsaPublicKeyFail) {
  const auto spki = klaxo::testing::developmentPublicKey();
  // The last text is one character over the length limit; the fourth has proper PEM markers around
  // a body that is no key.
  const std::string cases[] = {
      "",
      "not a key",
      spki.substr(0, spki.size() / 2),
      "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
      // An EC key is a public key, but not an RSA one.
      "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE3o/kJEGf1VYmez02SdsV0tkSjjMN\n"
      "TgV/yOdfUbkt4ZiG3ofRAaLxUsPYsQdoy9ZeptxIktZUX85mFpdGU6p1Cg==\n-----END PUBLIC KEY-----\n",
      std::string(kMaxPemLength + 1, 'A'),
  };
  for (const auto& key : cases) {
    // Failure comes back as the other alternative of the variant. The message shows 40 characters
    // because the last case is long.
    EXPECT_TRUE(std::holds_alternative<CryptoFailure>(rsaPkcs1Encrypt(key, "x"))) << key.substr(0, 40);
  }
}

}  // namespace
}  // namespace klaxo::crypto
