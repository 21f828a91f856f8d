#include "base/Log.h"
#include "base/crypto/AesCbc.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Digest.h"
#include "base/crypto/Rsa.h"
#include "base/crypto/SaltedKey.h"
#include "base/crypto/SecureRandom.h"
#include "support/CipherLane.h"
#include "support/LogSubmitter.h"

// Encryption of the first archive for the support team, in the salted file
// format of the OpenSSL `enc` command so that standard tools open it.
namespace klaxo {
namespace {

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

Error cryptoError(std::string text) {
  return Error{.domain = kCryptoErrorDomain, .code = 0, .description = std::move(text)};
}

// One pass over the archive in pieces. Each round has two lanes that may
// run at the same time: the cipher reads the next piece, encrypts it and
// writes it out, while the digest takes the piece read the round before.
// The digest alone takes about as long as reading, encrypting and writing
// together, so it does nothing else. Each lane owns everything it touches:
// the cipher's piece and the digest's piece change hands between rounds.
class EncryptionPass {
 public:
  EncryptionPass(platform::InputFile& in, platform::OutputFile& out, crypto::AesCbc cipher)
      : out_(out), lane_(in, out, std::move(cipher)) {}

  EncryptedArchive run(platform::Scheduler& scheduler, const std::string& header) {
    cipherError_ = out_.write(header);
    if (!cipherError_) cipherError_ = lane_.encryptPiece(digesting_);
    while (!cipherError_ && !digesting_.empty()) {
      scheduler.runConcurrently([this] { cipherError_ = lane_.encryptPiece(reading_); }, [this] { digestPiece(); });
      std::swap(reading_, digesting_);
    }
    if (cipherError_) return {cipherError_, {}};
    if (auto error = lane_.finish()) return {error, {}};
    auto sum = digest_.finish();
    if (!sum) return {cryptoError("The digest failed."), {}};
    return {std::nullopt, crypto::lowercaseHex(*sum)};
  }

 private:
  void digestPiece() { digest_.update(digesting_.bytes()); }

  platform::OutputFile& out_;
  CipherLane lane_;
  crypto::Sha512Stream digest_;
  PlainPiece reading_, digesting_;
  std::optional<Error> cipherError_;
};

// Encrypts the archive into the salted file, computing its digest on the way.
EncryptedArchive encryptStream(platform::FileSystem& fm, platform::Scheduler& scheduler,
                               const std::filesystem::path& zipUrl, const std::filesystem::path& encryptedUrl,
                               const Secrets& secrets) {
  auto keyAndIv = crypto::deriveKeyAndIv(secrets.passPhrase, secrets.salt);
  auto cipher = keyAndIv ? crypto::AesCbc::make(crypto::AesCbc::Direction::Encrypt, *keyAndIv) : std::nullopt;
  if (!cipher) return {cryptoError("The cipher cannot be set up."), {}};
  auto input = fm.openForReading(zipUrl);
  if (auto* error = std::get_if<Error>(&input)) return {*error, {}};
  auto output = fm.createFile(encryptedUrl);
  if (auto* error = std::get_if<Error>(&output)) return {*error, {}};
  EncryptionPass pass(*std::get<std::unique_ptr<platform::InputFile>>(input),
                      *std::get<std::unique_ptr<platform::OutputFile>>(output), std::move(*cipher));
  return pass.run(scheduler, std::string(LogSubmitter::saltedMagic) + secrets.salt);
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

  auto encrypted =
      encryptStream(*fm_, *scheduler_, zipUrl, destDirectoryUrl / (logsBase + ".sha256.zip.enc"), *secrets);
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
