/*
 * Encrypts and decrypts short messages with RSA and PKCS #1 v1.5 padding through OpenSSL. Both
 * public functions decode the PEM key and then share one routine that asks for the output size,
 * runs the operation and trims the result. Owning handles free the OpenSSL objects on every
 * return, and failure texts are completed from the library's error queue.
 */
#include "base/crypto/Rsa.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace klaxo::crypto {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DecoderDeleter {
  void operator()(OSSL_DECODER_CTX* context) const { OSSL_DECODER_CTX_free(context); }
};
using PkeyHandle = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter>;
using DecoderHandle = std::unique_ptr<OSSL_DECODER_CTX, DecoderDeleter>;

// The library's reason for the last failure, and a clean error queue.
std::string libraryReason(const char* what) {
  std::string text = what;
  // The queue belongs to the thread and outlives the failed call. The newest entry is taken and
  // the rest cleared, so that a later failure does not report this one's reason; with an empty
  // queue the text is just `what`.
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += std::string(" (") + reason + ")";
  }
  ERR_clear_error();
  return text;
}

// An RSA key of the given selection from PEM text; none otherwise.
PkeyHandle decodeRsaKey(std::string_view pem, int selection) {
  if (pem.empty() || pem.size() > kMaxPemLength) return nullptr;
  EVP_PKEY* raw = nullptr;
  // The decoder stores the key through &raw, so raw must outlive the decoding. The null structure
  // name leaves the encoding open, which is why both PKCS #1 and the wrapped key forms are
  // accepted.
  DecoderHandle decoder(OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", selection, nullptr, nullptr));
  if (!decoder) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  // OSSL_DECODER_from_data moves the pointer and lowers the length as it reads, so it gets local
  // copies.
  std::size_t length = pem.size();
  const bool decoded = OSSL_DECODER_from_data(decoder.get(), &data, &length) == 1;
  // Takes ownership before the checks, so a key that fails one of them is still freed.
  PkeyHandle key(raw);
  if (!decoded || !key || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
  return key;
}

using Operation = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

CryptoBytes runPkcs1(EVP_PKEY* key, bool encrypt, std::string_view input) {
  PkeyContextHandle context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // A missing context counts as not ready, and the short-circuit below then keeps it from being
  // used.
  const int ready = !context  ? 0
                    : encrypt ? EVP_PKEY_encrypt_init(context.get())
                              : EVP_PKEY_decrypt_init(context.get());
  if (ready != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
    return CryptoFailure{libraryReason("cannot set up the RSA operation")};
  }
  const Operation operation = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t length = 0;
  // With no output buffer the call only reports how much room is needed. The second call writes
  // and sets the true length: decrypting a 5-byte message with a 2048-bit key asks for 256 bytes
  // and then trims to 5.
  if (operation(context.get(), nullptr, &length, in, input.size()) != 1) {
    return CryptoFailure{libraryReason("the RSA operation failed")};
  }
  std::string output(length, '\0');
  if (operation(context.get(), reinterpret_cast<unsigned char*>(output.data()), &length, in, input.size()) != 1) {
    return CryptoFailure{libraryReason("the RSA operation failed")};
  }
  output.resize(length);
  return output;
}

}  // namespace

CryptoBytes rsaPkcs1Encrypt(std::string_view publicKeyPem, std::string_view plain) {
  auto key = decodeRsaKey(publicKeyPem, OSSL_KEYMGMT_SELECT_PUBLIC_KEY);
  if (!key) return CryptoFailure{libraryReason("the key is not an RSA public key in PEM form")};
  return runPkcs1(key.get(), true, plain);
}

CryptoBytes rsaPkcs1Decrypt(std::string_view privateKeyPem, std::string_view encrypted) {
  auto key = decodeRsaKey(privateKeyPem, OSSL_KEYMGMT_SELECT_KEYPAIR);
  if (!key) return CryptoFailure{libraryReason("the key is not an RSA private key in PEM form")};
  return runPkcs1(key.get(), false, encrypted);
}

}  // namespace klaxo::crypto
