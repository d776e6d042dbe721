// Opening a recorded telegram-stream file of one million flow values of node
// 21 into the oscillograph's sample buffer, as the recorded-file viewer does
// (read-only open, the flow query with its progress report, each value
// stored and taken into the range of a sample buffer of the open's own,
// which then takes the place of the chart's), against the sqlite3
// command-line tool selecting the same rows with its output going to
// /dev/null, in the same run. The tool's figure includes starting its
// process, as a caller of the tool pays it too. The file is written once per
// run with the recorder's table. Goal: the viewer faster than the tool.
// Build with CMAKE_BUILD_TYPE=Release.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <utility>

#include "bench/OperatorBench.h"
#include "operator/chart/FlowSampleBuffer.h"
#include "operator/files/TelegramStreamFile.h"
#include "telegram/TelegramEncoder.h"
#include "tools/StreamFileWriter.h"

extern char** environ;

namespace {

constexpr int64_t kFlowValues = 1'000'000;
constexpr const char* kQuery = "SELECT * FROM STREAM_TelegramData WHERE node = 21 AND type = 0";

class StreamFileFixture {
 public:
  StreamFileFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-stream-bench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data()) ? pattern : std::string();
    path_ = folder_ + "/flow.tts";
    quorvel::tools::StreamFileWriter writer(path_);
    // As recorded: CRC and adapter stamp, a flow value every 10 ms.
    for (int64_t i = 0; i < kFlowValues && writer.IsOpen(); ++i) {
      const auto stamp = static_cast<uint32_t>(i * 10'000);
      const float value = 0.001f + 0.0001f * static_cast<float>(i % 1000);
      writer.Add(
          quorvel::TelegramEncoder::FloatTimestamp(21, 0x80, value, static_cast<uint32_t>(i * 10),
                                                   {.crc = true, .hasAdapterStamp = true, .adapterStamp = stamp}));
    }
    ready_ = writer.Close();
  }
  ~StreamFileFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& Path() const { return path_; }
  bool Ready() const { return ready_; }

 private:
  std::string folder_;
  std::string path_;
  bool ready_ = false;
};

const StreamFileFixture& Fixture() {
  static const StreamFileFixture fixture;
  return fixture;
}

void BM_ViewerOpensFlowValues(benchmark::State& state) {
  if (!Fixture().Ready()) state.SkipWithError("the stream file could not be written");
  // The chart's, holding the file read before.
  dosiran::FlowSampleBuffer chart;
  for (auto _ : state) {
    dosiran::FlowSampleBuffer buffer;
    dosiran::TelegramStreamFile file;
    // The viewer's progress report, without its window.
    file.SetProgress([](int64_t) { return true; });
    bool read = file.Open(Fixture().Path()) && file.ReadFlowSamples([&](float value, uint32_t deviceTimestamp) {
      dosiran::AutoRangeStep(buffer, value, buffer.count == 0);
      return buffer.Append({value, deviceTimestamp});
    });
    if (!read || buffer.count != kFlowValues) {
      state.SkipWithError("the flow values were not read");
      break;
    }
    std::swap(chart, buffer);
  }
  state.SetItemsProcessed(state.iterations() * kFlowValues);
}
BENCHMARK(BM_ViewerOpensFlowValues)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3ToolRunsTheQuery(benchmark::State& state) {
  if (!Fixture().Ready()) state.SkipWithError("the stream file could not be written");
  std::string path = Fixture().Path();
  std::string query = kQuery;
  char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-readonly"), path.data(), query.data(), nullptr};
  posix_spawn_file_actions_t output;
  posix_spawn_file_actions_init(&output);
  posix_spawn_file_actions_addopen(&output, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "sqlite3", &output, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sqlite3 failed (is the Debian package sqlite3 installed?)");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&output);
  state.SetItemsProcessed(state.iterations() * kFlowValues);
}
BENCHMARK(BM_Sqlite3ToolRunsTheQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return dosiran::bench::RunOperatorBenchmarks(argc, argv); }
