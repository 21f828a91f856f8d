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

// Pieces the archive streams through the digest and the cipher in: large
// enough that handing a piece to the other lane costs nothing noticeable.
constexpr std::size_t kPiece = std::size_t{4} << 20;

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

Error cryptoError(std::string text) { return Error{.domain = "klaxo.crypto", .code = 0, .description = std::move(text)}; }

// One pass over the archive in pieces. Each round has two lanes that may
// run at the same time: the cipher encrypts the current piece and writes it
// out, while the digest takes the same piece and the next piece is read.
// Both lanes only read the current piece; each owns everything else it
// touches.
class EncryptionPass {
 public:
  EncryptionPass(platform::InputFile& in, platform::OutputFile& out, crypto::AesCbc cipher)
      : in_(in), out_(out), cipher_(std::move(cipher)) {}

  EncryptedArchive run(platform::Scheduler& scheduler, const std::string& header) {
    cipherError_ = out_.write(header);
    readError_ = in_.read(current_, kPiece);
    while (!cipherError_ && !readError_ && !current_.empty()) {
      scheduler.runConcurrently([this] { encryptCurrent(); }, [this] { digestCurrentAndReadNext(); });
      std::swap(current_, next_);
    }
    if (auto error = cipherError_ ? cipherError_ : readError_) return {error, {}};
    std::string last;
    if (!cipher_.finish(last)) return {cryptoError("The cipher failed."), {}};
    if (auto error = out_.write(last)) return {error, {}};
    if (auto error = out_.close()) return {error, {}};
    auto sum = digest_.finish();
    if (!sum) return {cryptoError("The digest failed."), {}};
    return {std::nullopt, crypto::lowercaseHex(*sum)};
  }

 private:
  void encryptCurrent() {
    encrypted_.clear();
    if (!cipher_.update(current_, encrypted_)) {
      cipherError_ = cryptoError("The cipher failed.");
      return;
    }
    cipherError_ = out_.write(encrypted_);
  }

  void digestCurrentAndReadNext() {
    digest_.update(current_);
    readError_ = in_.read(next_, kPiece);
  }

  platform::InputFile& in_;
  platform::OutputFile& out_;
  crypto::AesCbc cipher_;
  crypto::Sha512Stream digest_;
  std::string current_, next_, encrypted_;
  std::optional<Error> cipherError_, readError_;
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
