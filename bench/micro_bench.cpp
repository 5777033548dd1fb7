// In-process costs behind the download cases: the texts staged for every
// piece, the application of a piece's changes to the window's controls
// (SyncUi), the hand-over to the main thread (Synchronize, once per piece),
// and, for scale, the unpacking of one piece.
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "forms/controls.h"
#include "forms/stringlist.h"
#include "platform/mainthread.h"
#include "platform/taskbar.h"
#include "platform/thread.h"
#include "Units/Alprogressbar.h"
#include "Units/DownloaderThread.h"
#include "Units/DownloaderThread/transfer/progress_texts.h"
#include "Units/Imgbtn.h"

namespace {

void BM_DownloadSizeText(benchmark::State& state) {
  int64_t received = 12'345'678;
  for (auto _ : state) benchmark::DoNotOptimize(DownloadSizeText(received += 16384, 1'500'000'000));
}
BENCHMARK(BM_DownloadSizeText);

void BM_SpeedText(benchmark::State& state) {
  double speed = 1234.5;
  for (auto _ : state) benchmark::DoNotOptimize(SpeedText(speed += 1000.0));
}
BENCHMARK(BM_SpeedText);

class QuietTaskbar : public ITaskbarList3 {
 public:
  void SetProgressValue(uint64_t, uint64_t) override {}
  void SetProgressState(int) override {}
};

// What the main thread does for every piece of a download: the bars, the
// taskbar and the size line, applied to headless controls (no window).
void BM_SyncUiPiece(benchmark::State& state) {
  TLabel lblStatus, downloadStatus, speedStatus;
  TALProgressBar file_progress, total_progress;
  TImgBtn StartBtn, FullCheckBtn, SoftCheckBtn;
  TStringList strings;
  strings.Add(u"Colus|Colus");
  int64_t storedTimestamp = 0;
  QuietTaskbar taskbar;
  ITaskbarList3* taskbarSlot = &taskbar;
  DownloadSettings settings{u"http://127.0.0.1/", u"game.exe", false, false, 0,
                            &lblStatus, &downloadStatus, &speedStatus, &file_progress, &total_progress,
                            &StartBtn, &FullCheckBtn, &SoftCheckBtn, &strings, {}};
  auto thread = std::make_unique<TDownloaderThread>(true, &storedTimestamp, &taskbarSlot, settings);
  thread->Ui().SetFileMax(76'000'000).SetTotalMax(1'500'000'000);
  thread->SyncUi();
  int64_t received = 0;
  for (auto _ : state) {
    received += 16384;
    thread->Ui().SetFilePos(received).SetTotalPos(received).SetDownloadText(
        DownloadSizeText(received, 1'500'000'000));
    thread->SyncUi();
  }
}
BENCHMARK(BM_SyncUiPiece);

// A worker's Synchronize to a main thread that serves its queue from a
// loop, as the console front-end does while it waits for the run.
void BM_SynchronizeRoundTrip(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::atomic<bool> bound{false};
  std::thread main([&] {
    MainThread::Bind();
    bound = true;
    while (!stop) MainThread::WaitAndServe(std::chrono::milliseconds(50));
  });
  while (!bound) std::this_thread::yield();
  int64_t position = 0;
  for (auto _ : state) TThread::Synchronize([&] { benchmark::DoNotOptimize(++position); });
  stop = true;
  MainThread::Wake();
  main.join();
  MainThread::Bind();
}
BENCHMARK(BM_SynchronizeRoundTrip)->UseRealTime();

// Text like the benchmark's game data: half random letters, half words.
std::string MixedText(std::size_t size) {
  static const std::string kWords = "map texture sound level player data ";
  std::mt19937 random(7);
  std::string text;
  while (text.size() < size) {
    for (int i = 0; i < 32768; ++i) text += static_cast<char>('A' + random() % 58);
    for (std::size_t i = 0; i < 32768; i += kWords.size()) text += kWords;
  }
  text.resize(size);
  return text;
}

// Unpacking one 16 KiB piece of a response (libcurl's usual piece) into a
// 64 KiB buffer, as StreamWriteCallback does.
void BM_UnpackPiece(benchmark::State& state) {
  const std::string text = MixedText(8 << 20);
  std::string packed(text.size() + text.size() / 100 + 600, '\0');
  unsigned int packedSize = static_cast<unsigned int>(packed.size());
  BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, const_cast<char*>(text.data()),
                           static_cast<unsigned int>(text.size()), 9, 0, 0);
  constexpr unsigned int kPiece = 16384;
  bz_stream stream{};
  BZ2_bzDecompressInit(&stream, 0, 0);
  unsigned int offset = 0;
  char output[65536];
  for (auto _ : state) {
    if (offset + kPiece > packedSize) {  // start over, outside the timing
      state.PauseTiming();
      BZ2_bzDecompressEnd(&stream);
      stream = bz_stream{};
      BZ2_bzDecompressInit(&stream, 0, 0);
      offset = 0;
      state.ResumeTiming();
    }
    stream.next_in = packed.data() + offset;
    stream.avail_in = kPiece;
    offset += kPiece;
    bool full = false;
    while (stream.avail_in > 0 || full) {
      stream.next_out = output;
      stream.avail_out = sizeof output;
      if (BZ2_bzDecompress(&stream) != BZ_OK) break;
      full = stream.avail_out == 0;
    }
  }
  BZ2_bzDecompressEnd(&stream);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPiece);
}
BENCHMARK(BM_UnpackPiece);

}  // namespace

BENCHMARK_MAIN();
