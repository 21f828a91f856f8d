#include "BundleOpener.h"

#include <fstream>
#include <set>
#include <variant>

#include "ZipArchive.h"
#include "base/crypto/AesCbc.h"
#include "base/crypto/Digest.h"
#include "base/crypto/Rsa.h"
#include "base/crypto/SaltedKey.h"

namespace klaxo::support {
namespace {

using Problem = BundleProblem;

// The single top directory "<base>/" of the bundle and its four files.
std::variant<std::string, Problem> logsBaseOf(const ZipArchive& archive) {
  const auto& entries = archive.entries();
  if (entries.empty() || entries.size() > kMaxEntries) return Problem{"the bundle has no entries or too many"};
  std::set<std::string> names;
  std::string base;
  for (const auto& entry : entries) {
    names.insert(entry.name);
    if (entry.isDirectory() && entry.name.find('/') == entry.name.size() - 1)
      base = entry.name.substr(0, entry.name.size() - 1);
  }
  if (base.empty()) return Problem{"the bundle has no top directory"};
  const std::set<std::string> expected = {base + "/", base + "/" + base + ".sha256.zip.enc",
                                          base + "/" + base + ".zip.sha512", base + "/" + base + ".key.enc",
                                          base + "/" + base + "-header.txt"};
  if (names != expected) {
    return Problem{"the bundle does not hold exactly " + base +
                   "/ with its .sha256.zip.enc, .zip.sha512, "
                   ".key.enc and -header.txt files"};
  }
  return base;
}

// A small entry read whole; a problem when it is longer than `limit`.
std::variant<std::string, Problem> readSmall(const ZipArchive& archive, const std::string& name, std::size_t limit) {
  std::string bytes;
  std::string problem;
  const bool read = archive.read(
      name,
      [&](std::string_view piece) {
        if (piece.size() > limit - bytes.size()) return false;
        bytes.append(piece);
        return true;
      },
      problem);
  if (!read) return Problem{problem.empty() ? name + " is longer than expected" : problem};
  return bytes;
}

bool isLowercaseHex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

// Decrypts the salted archive entry into `target`, hashing the plain bytes.
std::optional<Problem> decryptArchive(const ZipArchive& archive, const std::string& name, const std::string& passPhrase,
                                      const std::filesystem::path& target, std::string& digestHex) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return Problem{"cannot create " + target.string()};
  std::string header;
  std::optional<crypto::AesCbc> cipher;
  crypto::Sha512Stream digest;
  std::string plain;
  std::uint64_t total = 0;
  bool failed = false;
  std::string problem;
  const bool read = archive.read(
      name,
      [&](std::string_view piece) {
        total += piece.size();
        if (total > kMaxEntryBytes) return !(failed = true);
        if (!cipher) {
          const auto take = std::min(piece.size(), 16 - header.size());
          header.append(piece.substr(0, take));
          piece.remove_prefix(take);
          if (header.size() < 16) return true;
          if (header.compare(0, 8, "Salted__") != 0) return !(failed = true);
          auto keyAndIv = crypto::deriveKeyAndIv(passPhrase, header.substr(8));
          if (keyAndIv) cipher = crypto::AesCbc::make(crypto::AesCbc::Direction::Decrypt, *keyAndIv);
          if (!cipher) return !(failed = true);
        }
        plain.clear();
        if (!cipher->update(piece, plain)) return !(failed = true);
        digest.update(plain);
        out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
        return true;
      },
      problem);
  if (!read || failed || !cipher) {
    return Problem{problem.empty() ? name + " is not an AES-256-CBC file in the salted format of openssl enc"
                                   : problem};
  }
  plain.clear();
  if (!cipher->finish(plain)) return Problem{name + " does not decrypt with the pass phrase (bad padding)"};
  digest.update(plain);
  out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
  out.close();
  if (!out) return Problem{"cannot write " + target.string()};
  auto sum = digest.finish();
  if (!sum) return Problem{"the digest failed"};
  digestHex = crypto::lowercaseHex(*sum);
  return std::nullopt;
}

// Whether an entry name stays inside the output directory.
bool isSafeName(const std::string& name) {
  const std::filesystem::path path(name);
  if (name.empty() || path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

std::optional<Problem> extractAll(const std::filesystem::path& archivePath, const std::filesystem::path& out,
                                  std::vector<std::string>& extracted) {
  std::string problem;
  auto archive = ZipArchive::open(archivePath, problem);
  if (!archive) return Problem{"the decrypted archive: " + problem};
  if (archive->entries().size() > kMaxEntries) return Problem{"the decrypted archive has too many entries"};
  for (const auto& entry : archive->entries()) {
    if (!isSafeName(entry.name)) return Problem{"the decrypted archive names a path outside: " + entry.name};
    const auto target = out / entry.name;
    std::error_code error;
    if (entry.isDirectory()) {
      std::filesystem::create_directories(target, error);
      continue;
    }
    std::filesystem::create_directories(target.parent_path(), error);
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    std::uint64_t total = 0;
    const bool read = archive->read(
        entry.name,
        [&](std::string_view piece) {
          total += piece.size();
          if (total > kMaxEntryBytes) return false;
          file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
          return static_cast<bool>(file);
        },
        problem);
    if (!read || !file) return Problem{"cannot extract " + entry.name + (problem.empty() ? "" : ": " + problem)};
    extracted.push_back(entry.name);
  }
  return std::nullopt;
}

}  // namespace

std::variant<OpenedBundle, BundleProblem> openBundle(const std::filesystem::path& bundle,
                                                     const std::string& privateKeyPem,
                                                     const std::filesystem::path& out) {
  std::string problem;
  auto archive = ZipArchive::open(bundle, problem);
  if (!archive) return Problem{problem};
  auto base = logsBaseOf(*archive);
  if (auto* failed = std::get_if<Problem>(&base)) return *failed;
  OpenedBundle opened;
  opened.logsBase = std::get<std::string>(base);
  const auto prefix = opened.logsBase + "/" + opened.logsBase;

  auto keyFile = readSmall(*archive, prefix + ".key.enc", 4096);
  auto digestFile = readSmall(*archive, prefix + ".zip.sha512", 128);
  auto header = readSmall(*archive, prefix + "-header.txt", 1 << 20);
  for (auto* part : {&keyFile, &digestFile, &header}) {
    if (auto* failed = std::get_if<Problem>(part)) return *failed;
  }
  const auto& expectedDigest = std::get<std::string>(digestFile);
  if (expectedDigest.size() != 128 || !isLowercaseHex(expectedDigest)) {
    return Problem{"the .zip.sha512 file is not 128 lowercase hexadecimal characters"};
  }
  auto passPhrase = crypto::rsaPkcs1Decrypt(privateKeyPem, std::get<std::string>(keyFile));
  if (auto* failed = std::get_if<crypto::CryptoFailure>(&passPhrase)) {
    return Problem{"the pass phrase does not decrypt with this key: " + failed->description};
  }
  std::error_code error;
  std::filesystem::create_directories(out, error);
  if (error) return Problem{"cannot create " + out.string() + ": " + error.message()};
  opened.archive = out / (opened.logsBase + ".zip");
  if (auto failed = decryptArchive(*archive, prefix + ".sha256.zip.enc", std::get<std::string>(passPhrase),
                                   opened.archive, opened.digestHex)) {
    return *failed;
  }
  if (opened.digestHex != expectedDigest) return Problem{"the SHA-512 of the decrypted archive does not match"};
  if (auto failed = extractAll(opened.archive, out, opened.extracted)) return *failed;
  opened.header = std::get<std::string>(header);
  return opened;
}

}  // namespace klaxo::support
