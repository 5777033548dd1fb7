// Reading a files.xml as a run does (parse, timestamp, entries of one mode)
// against pugixml's bare parse of the same text. The two are timed in turn,
// round after round, so that other work on the machine slows both alike.
//
//   manifest_bench FILE [ROUNDS] [MODE]
//
// Prints one line: "entries N bare SECONDS ours SECONDS" with the medians.
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/strings.h"
#include "Units/DownloaderThread_manifest.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double Seconds(Work&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: manifest_bench FILE [ROUNDS] [MODE]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const int32_t mode = argc > 3 ? std::atoi(argv[3]) : 0;
  std::string text;
  if (!ReadWholeFile(FromNativePath(argv[1]), text)) {
    std::perror(argv[1]);
    return 1;
  }

  std::vector<double> bare, ours;
  std::size_t entries = 0, elements = 0;
  for (int round = 0; round < rounds; ++round) {
    // Both include freeing what they built, as a run does at its end.
    bare.push_back(Seconds([&] {
      pugi::xml_document document;
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
      elements = static_cast<std::size_t>(
          std::distance(document.document_element().begin(), document.document_element().end()));
    }));
    ours.push_back(Seconds([&] {
      Manifest manifest;
      const std::string error = manifest.Parse(text);
      if (!error.empty()) std::fprintf(stderr, "parse error: %s\n", error.c_str());
      manifest.ReadTimestamp();
      std::vector<File> list;
      if (manifest.ReadEntries(mode, list) != EntriesResult::Ok) std::fprintf(stderr, "entries refused\n");
      entries = list.size();
    }));
  }
  std::printf("entries %zu of %zu bare %.6f ours %.6f\n", entries, elements, Median(bare), Median(ours));
  return 0;
}
