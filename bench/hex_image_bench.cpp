// Loading a 512 KiB firmware image from an Intel HEX file with HexImage,
// against `objcopy -I ihex -O binary` on the same file in the same run (the
// objcopy figure includes starting the process, which is what a caller of
// the tool pays too). Goal: HexImage not slower.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device_link/download/files/HexImage.h"
#include "tests/support/HexText.h"

extern char** environ;

namespace {

// Writes, in a fresh temporary folder, one HEX file built by the test helpers from an image of
// HexImage::kCapacity bytes; the destructor deletes the folder again.
class HexFixture {
 public:
  HexFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-hex-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in pattern in place, so on success pattern names the created
    // folder; on failure folder_ stays empty.
    folder_ = mkdtemp(pattern.data()) ? pattern : std::string();
    hexPath_ = folder_ + "/image.hex";
    std::ofstream(hexPath_, std::ios::binary)
        << quorvel::testing::HexFile(0, quorvel::testing::FirmwareImage(quorvel::HexImage::kCapacity));
  }
  ~HexFixture() {
    // The error_code overload of remove_all does not throw, so a failed delete cannot escape the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& HexPath() const { return hexPath_; }
  std::string BinPath() const { return folder_ + "/image.bin"; }

 private:
  std::string folder_;
  std::string hexPath_;
};

const HexFixture& Fixture() {
  // A function-local static: the file is written once, when a benchmark first asks for it, and
  // both benchmarks read the same file.
  static const HexFixture fixture;
  return fixture;
}

void BM_HexImageLoad(benchmark::State& state) {
  // Built outside the loop, so only Load is timed; each iteration loads the same file again.
  quorvel::HexImage image(Fixture().HexPath());
  for (auto _ : state) {
    if (image.Load() != QVL_OK) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(image.Image().data());
  }
  // Counts the HEX file's bytes, not the image's, so this rate and objcopy's are per input byte
  // and comparable.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(Fixture().HexPath())));
}
BENCHMARK(BM_HexImageLoad)->Unit(benchmark::kMillisecond);

void BM_ObjcopyIhexToBinary(benchmark::State& state) {
  std::string in = Fixture().HexPath();
  std::string out = Fixture().BinPath();
  char* argv[] = {const_cast<char*>("objcopy"),
                  const_cast<char*>("-I"),
                  const_cast<char*>("ihex"),
                  const_cast<char*>("-O"),
                  const_cast<char*>("binary"),
                  in.data(),
                  out.data(),
                  nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // A run counts only if the spawn worked, waitpid returned this child, and it exited normally
    // with status 0.
    if (posix_spawnp(&pid, "objcopy", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("objcopy failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(in)));
}
// Real time, because objcopy's work runs in the child process, which this process's CPU time would
// not include.
BENCHMARK(BM_ObjcopyIhexToBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
