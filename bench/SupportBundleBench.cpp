// The encryption step of a support bundle on a 256 MiB archive, against the
// openssl command line on the same file, against AES of the same bytes in
// memory, and its peak memory (the archive streams in 4 MiB pieces, mapped
// rather than copied, so the step should stay near the process's baseline
// whatever the archive's size). Also: how long the main queue waits while a
// whole bundle is made, and how fast an oversized log folder is refused.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>

#include "base/crypto/AesCbc.h"
#include "base/crypto/Digest.h"
#include "env/FakeEnv.h"
#include "platform/fake/ScriptedHttpClient.h"
#include "platform/linux/AsioScheduler.h"
#include "support/CipherLane.h"
#include "support/LogSubmitter.h"
#include "unit/SupportTestKeys.h"

namespace {

using namespace klaxo;
namespace fs = std::filesystem;

// Files go to memory (tmpfs) when the machine has one, unless TMPDIR says
// otherwise: this measures the step and openssl, not the disk's writeback,
// which on a shared machine swamps both.
const bool kInMemoryFiles = [] {
  std::error_code error;
  return std::filesystem::is_directory("/dev/shm", error) && ::setenv("TMPDIR", "/dev/shm", 0) == 0;
}();

constexpr std::size_t kArchiveBytes = std::size_t{256} << 20;
constexpr std::size_t kPiece = std::size_t{4} << 20;

// One 256 MiB archive of random bytes for the whole program, written in
// pieces so that the process never holds it.
struct Archive {
  platform::fake::TemporaryDirectory directory;
  fs::path path = directory.path() / "master.zip";
  Archive() {
    std::mt19937_64 random(42);
    std::ofstream out(path, std::ios::binary);
    std::string piece(kPiece, '\0');
    for (std::size_t written = 0; written < kArchiveBytes; written += kPiece) {
      for (std::size_t i = 0; i < piece.size(); i += 8) {
        const auto value = random();
        std::memcpy(piece.data() + i, &value, 8);
      }
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
};

Archive& archive() {
  static Archive shared;
  return shared;
}

// Runs the bundle's encryption step once on a hard link of the archive
// (the step removes its input).
void encryptOnce(LogSubmitter& submitter, const fs::path& work) {
  const auto input = work / "Base.zip";
  fs::remove(input);
  fs::create_hard_link(archive().path, input);
  fs::create_directories(work / "Base");
  if (!submitter.encryptZip("Base", work / "Base", input, testing::developmentPublicKey())) std::abort();
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kArchiveBytes));
}

// The host's scheduler, whose runConcurrently uses a second thread.
void useHostScheduler(platform::fake::FakeEnv& fake) {
  fake.env().scheduler = std::make_shared<platform::linux_adapter::AsioScheduler>(1);
}

void BM_BundleEncryptionStep(benchmark::State& state) {
  archive();
  platform::fake::FakeEnv fake;
  useHostScheduler(fake);
  LogSubmitter submitter(fake.env());
  for (auto _ : state) encryptOnce(submitter, fake.dataDirectory());
  setBytes(state);
}
BENCHMARK(BM_BundleEncryptionStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// `openssl enc` on the same file, as a child process (the whole command).
void timeCommand(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  setBytes(state);
}

void BM_OpensslEnc(benchmark::State& state) {
  platform::fake::TemporaryDirectory out;
  timeCommand(state,
              "openssl enc -aes-256-cbc -md sha256 -pass pass:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY= -in " +
                  archive().path.string() + " -out " + (out.path() / "enc").string() + " 2>/dev/null");
}
BENCHMARK(BM_OpensslEnc)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same work as the step with the command line: encryption and digest.
void BM_OpensslEncAndDgst(benchmark::State& state) {
  platform::fake::TemporaryDirectory out;
  timeCommand(state,
              "openssl enc -aes-256-cbc -md sha256 -pass pass:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY= -in " +
                  archive().path.string() + " -out " + (out.path() / "enc").string() +
                  " 2>/dev/null && openssl dgst -sha512 -r " + archive().path.string() + " > /dev/null");
}
BENCHMARK(BM_OpensslEncAndDgst)->Unit(benchmark::kMillisecond)->UseManualTime();

std::string wholeArchive() {
  std::ifstream in(archive().path, std::ios::binary);
  std::string bytes(kArchiveBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

crypto::KeyAndIv benchKey() {
  crypto::KeyAndIv keyAndIv;
  keyAndIv.key = std::string(32, 'k');
  keyAndIv.iv = std::string(16, 'i');
  return keyAndIv;
}

// AES-256-CBC of the whole archive in memory, in one call: the cipher's own speed.
void BM_AesInProcess(benchmark::State& state) {
  const auto bytes = wholeArchive();
  std::string out;
  out.reserve(kArchiveBytes + 16);
  for (auto _ : state) {
    out.clear();
    auto cipher = crypto::AesCbc::make(crypto::AesCbc::Direction::Encrypt, benchKey());
    if (!cipher->update(bytes, out) || !cipher->finish(out)) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}
BENCHMARK(BM_AesInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The step's cipher alone, one lane: the file read, encrypted and written
// out slice by slice through the platform's files, as the step does it.
void BM_StreamingCipherStep(benchmark::State& state) {
  archive();
  platform::fake::FakeEnv fake;
  auto& files = *fake.env().fileSystem;
  PlainPiece piece;
  for (auto _ : state) {
    auto in = std::get<std::unique_ptr<platform::InputFile>>(files.openForReading(archive().path));
    auto out = std::get<std::unique_ptr<platform::OutputFile>>(files.createFile(fake.dataDirectory() / "enc"));
    CipherLane lane(*in, *out, std::move(*crypto::AesCbc::make(crypto::AesCbc::Direction::Encrypt, benchKey())));
    do {
      if (lane.encryptPiece(piece)) std::abort();
    } while (!piece.empty());
    if (lane.finish()) std::abort();
  }
  setBytes(state);
}
BENCHMARK(BM_StreamingCipherStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// SHA-512 of the whole archive in memory: the other half of the step's work.
void BM_Sha512InProcess(benchmark::State& state) {
  const auto bytes = wholeArchive();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sha512(bytes));
  setBytes(state);
}
BENCHMARK(BM_Sha512InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident memory of a child process that runs the step once.
void BM_BundleEncryptionStepPeakMemory(benchmark::State& state) {
  archive();
  platform::fake::TemporaryDirectory work;
  long peakKiB = 0;
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      {
        // Gone before _exit, which runs no destructor: its folder goes with it.
        platform::fake::FakeEnv fake;
        useHostScheduler(fake);
        LogSubmitter submitter(fake.env());
        encryptOnce(submitter, work.path());
      }
      ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    peakKiB = usage.ru_maxrss;
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
  setBytes(state);
}
BENCHMARK(BM_BundleEncryptionStepPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A whole bundle with the archive as its log folder, started from the main
// queue of the host's scheduler, while a task on the main queue every 10 ms
// notes how late it runs. The reported time is the bundle's, up to its
// callback; "main_late_max_ms" is the longest the main queue was held
// (the whole bundle's time while the bundle was made on the main queue).
void BM_MainQueueWhileABundleIsMade(benchmark::State& state) {
  archive();
  platform::fake::FakeEnv fake;
  auto scheduler = std::make_shared<platform::linux_adapter::AsioScheduler>(1);
  fake.env().scheduler = scheduler;
  auto http = std::make_shared<platform::fake::ScriptedHttpClient>();
  http->setHandler([](const platform::HttpRequest&) { return platform::fake::makeJsonResponse(204, ""); });
  fake.env().httpClient = http;
  fake.env().settings.supportStorageUrl = "https://support.example/";
  const auto logs = fake.env().fileSystem->documentsDirectory() / "Logs";
  fs::create_directories(logs);
  fs::create_hard_link(archive().path, logs / "klaxo.log.1");
  LogSubmitter submitter(fake.env());
  using Clock = std::chrono::steady_clock;
  double lateMax = 0;
  for (auto _ : state) {
    http->clearRequests();
    bool done = false;
    const auto start = Clock::now();
    auto finish = [&] {
      done = true;
      scheduler->stopMainLoop();
    };
    std::function<void(Clock::time_point)> tick = [&](Clock::time_point due) {
      lateMax = std::max(lateMax, std::chrono::duration<double, std::milli>(Clock::now() - due).count());
      if (done) return;
      scheduler->mainQueue().postDelayed(platform::Seconds(0.01),
                                         [&, next = Clock::now() + std::chrono::milliseconds(10)] { tick(next); });
    };
    scheduler->mainQueue().post([&] {
      submitter.bundleLogsWithDeviceInfo("{}", true, finish, [] { std::abort(); });
      tick(Clock::now());
    });
    scheduler->runMainLoop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["main_late_max_ms"] = lateMax;
  setBytes(state);
}
BENCHMARK(BM_MainQueueWhileABundleIsMade)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// A log folder of 1 GiB (sparse) is refused before anything is zipped.
void BM_RefuseAnOversizedLogFolder(benchmark::State& state) {
  platform::fake::FakeEnv fake;
  fake.env().settings.supportStorageUrl = "https://support.example/";
  const auto logs = fake.env().fileSystem->documentsDirectory() / "Logs";
  fs::create_directories(logs);
  std::ofstream(logs / "klaxo.log.1", std::ios::binary).close();
  fs::resize_file(logs / "klaxo.log.1", std::size_t{1} << 30);
  LogSubmitter submitter(fake.env());
  for (auto _ : state) {
    bool refused = false;
    submitter.bundleLogsWithDeviceInfo(
        "{}", true, [] { std::abort(); }, [&refused] { refused = true; });
    fake.runUntilIdle();
    if (!refused) std::abort();
  }
}
BENCHMARK(BM_RefuseAnOversizedLogFolder)->Unit(benchmark::kMillisecond);

}  // namespace
