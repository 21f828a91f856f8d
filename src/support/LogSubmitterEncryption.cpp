#include "base/Log.h"
#include "base/crypto/AesCbc.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Digest.h"
#include "base/crypto/Rsa.h"
#include "base/crypto/SaltedKey.h"
#include "base/crypto/SecureRandom.h"
#include "support/LogSubmitter.h"

// Encryption of the first archive for the support team, in the salted file
// format of the OpenSSL `enc` command so that standard tools open it.
namespace klaxo {
namespace {

// Pieces the archive streams through the digest and the cipher in.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// The pass phrase and salt of one run, wiped when they go.
struct Secrets {
  std::string passPhrase;  // the Base64 text of 32 random bytes
  std::string salt;        // 8 random bytes
  ~Secrets() {
    crypto::cleanse(passPhrase);
    crypto::cleanse(salt);
  }
};

std::optional<Secrets> drawSecrets() {
  auto random = crypto::secureRandomBytes(32);
  auto salt = crypto::secureRandomBytes(8);
  if (!random || !salt) {
    if (random) crypto::cleanse(*random);
    Log::error("[Bundle Logs] Error generating random bytes");
    return std::nullopt;
  }
  Secrets secrets;
  secrets.passPhrase = crypto::base64Encode(*random);
  secrets.salt = *salt;
  crypto::cleanse(*random);
  return secrets;
}

// What one streaming pass over the archive produced.
struct EncryptedArchive {
  std::optional<Error> error;
  std::string digestHex;
};

// Reads the archive once: each piece goes to the SHA-512 digest and through
// the cipher into the output file, after the "Salted__" header.
EncryptedArchive encryptStream(platform::FileSystem& fm, const std::filesystem::path& zipUrl,
                               const std::filesystem::path& encryptedUrl, const Secrets& secrets) {
  const auto failed = [](std::string text) { return EncryptedArchive{Error{"klaxo.crypto", 0, std::move(text)}, {}}; };
  auto keyAndIv = crypto::deriveKeyAndIv(secrets.passPhrase, secrets.salt);
  auto cipher = keyAndIv ? crypto::AesCbc::make(crypto::AesCbc::Direction::Encrypt, *keyAndIv) : std::nullopt;
  if (!cipher) return failed("The cipher cannot be set up.");
  auto input = fm.openForReading(zipUrl);
  if (auto* error = std::get_if<Error>(&input)) return {*error, {}};
  auto output = fm.createFile(encryptedUrl);
  if (auto* error = std::get_if<Error>(&output)) return {*error, {}};
  auto& in = *std::get<std::unique_ptr<platform::InputFile>>(input);
  auto& out = *std::get<std::unique_ptr<platform::OutputFile>>(output);

  crypto::Sha512Stream digest;
  std::string piece;
  std::string encrypted = std::string(LogSubmitter::saltedMagic) + secrets.salt;
  for (;;) {
    if (auto error = in.read(piece, kPiece)) return {*error, {}};
    if (piece.empty()) break;
    digest.update(piece);
    if (!cipher->update(piece, encrypted)) return failed("The cipher failed.");
    if (auto error = out.write(encrypted)) return {*error, {}};
    encrypted.clear();
  }
  if (!cipher->finish(encrypted)) return failed("The cipher failed.");
  if (auto error = out.write(encrypted)) return {*error, {}};
  if (auto error = out.close()) return {*error, {}};
  auto sum = digest.finish();
  if (!sum) return failed("The digest failed.");
  return {std::nullopt, crypto::lowercaseHex(*sum)};
}

}  // namespace

bool LogSubmitter::encryptZip(const std::string& logsBase, const Path& destDirectoryUrl, const Path& zipUrl,
                              const std::string& publicKey) {
  const auto fail = [&zipUrl](const std::string& description) {
    Log::error("[Bundle Logs] Error encrypting " + zipUrl.string() + ": " + description);
    return false;
  };
  Log::info("[Bundle Logs] Symmetrically encrypting zip file");
  auto secrets = drawSecrets();
  if (!secrets) return false;

  auto encrypted = encryptStream(*fm_, zipUrl, destDirectoryUrl / (logsBase + ".sha256.zip.enc"), *secrets);
  if (encrypted.error) return fail(encrypted.error->description);

  Log::info("Creating sha512 file");
  if (auto error = fm_->writeFile(destDirectoryUrl / (logsBase + ".zip.sha512"), encrypted.digestHex)) {
    return fail(error->description);
  }

  Log::info("[Bundle Logs] Assymetrically encryping zip encryption key");
  auto key = crypto::rsaPkcs1Encrypt(publicKey, secrets->passPhrase);
  if (auto* failure = std::get_if<crypto::CryptoFailure>(&key)) return fail(failure->description);
  if (auto error = fm_->writeFile(destDirectoryUrl / (logsBase + ".key.enc"), std::get<std::string>(key))) {
    return fail(error->description);
  }
  if (auto error = fm_->removeItem(zipUrl)) return fail(error->description);
  return true;
}

}  // namespace klaxo
