// Reading a files.xml as a run does (parse, timestamp, entries of one mode)
// against pugixml's bare parse of the same text. The two are timed in turn,
// round after round, so that other work on the machine slows both alike,
// and in CPU time.
//
//   manifest_bench FILE [ROUNDS] [MODE] [ours]
//
// Prints one line: "entries N of ELEMENTS bare SECONDS ours SECONDS walk
// SECONDS records SECONDS inplace SECONDS" with the medians, then "relative"
// and ours, walk, records and inplace again as the median of each round's
// quotient by that round's bare parse. "walk" is the
// parse and one look at every name and value, the least that any reading
// costs; "records" adds the list of File records with their paths, the
// least that any reading for a run costs; "inplace" is the bare parse
// reading its own copy of the text in place, as ours does with the body a
// run has received. With "ours" only our reading runs, for a profiler.
#include <pugixml.hpp>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/strings.h"
#include "Units/DownloaderThread/list/manifest.h"

namespace {

// CPU time of this thread: on a machine shared with other work, time spent
// waiting for a processor says nothing about either side.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename Work>
double Seconds(Work&& work) {
  const double start = ThreadSeconds();
  work();
  return ThreadSeconds() - start;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: manifest_bench FILE [ROUNDS] [MODE] [ours]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const int32_t mode = argc > 3 ? std::atoi(argv[3]) : 0;
  const bool oursOnly = argc > 4 && std::string(argv[4]) == "ours";
  std::string text;
  if (!ReadWholeFile(FromNativePath(argv[1]), text)) {
    std::perror(argv[1]);
    return 1;
  }

  std::size_t entries = 0, elements = 0;
  {
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    for (pugi::xml_node node : document.document_element().children()) elements += node ? 1 : 0;
  }
  std::vector<double> bare, walk, records, inplace, ours;
  for (int round = 0; round < rounds; ++round) {
    // All include freeing what they built, as a run does at its end.
    if (!oursOnly) {
      bare.push_back(Seconds([&] {
        pugi::xml_document document;
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
      }));
      // The floors below parse in place, as ours does. "walk": the least any
      // reading costs, the parse and then one look at every element's name
      // and every attribute's name and value.
      std::string copy = text;
      walk.push_back(Seconds([&] {
        pugi::xml_document document;
        document.load_buffer_inplace(copy.data(), copy.size(), pugi::parse_default, pugi::encoding_utf8);
        std::size_t seen = 0;
        for (pugi::xml_node node = document.document_element().first_child(); node; node = node.next_sibling()) {
          seen += static_cast<unsigned char>(node.name()[0]);
          for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
            seen += static_cast<unsigned char>(attribute.name()[0]) + static_cast<unsigned char>(attribute.value()[0]);
        }
        if (seen == 0) std::fprintf(stderr, "empty manifest\n");
      }));
      // "records": the walk plus the list a run needs, one File with its own
      // UTF-16 path per selected entry, but no checks and no decoding.
      copy = text;
      records.push_back(Seconds([&] {
        pugi::xml_document document;
        document.load_buffer_inplace(copy.data(), copy.size(), pugi::parse_default, pugi::encoding_utf8);
        std::vector<File> list;
        for (pugi::xml_node node = document.document_element().first_child(); node; node = node.next_sibling()) {
          const bool critical = std::strcmp(node.name(), "critical") == 0;
          std::string_view path;
          for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
            if (std::strcmp(attribute.name(), "path") == 0) path = attribute.value();
          if (!IsSelected(mode, critical)) continue;
          std::u16string units(path.size(), u'\0');
          for (std::size_t i = 0; i < path.size(); ++i) units[i] = static_cast<unsigned char>(path[i]);
          list.emplace_back(critical, false, std::move(units), Md5Digest{}, 0);
        }
        if (list.empty()) std::fprintf(stderr, "nothing selected\n");
      }));
      copy = text;
      inplace.push_back(Seconds([&] {
        pugi::xml_document document;
        document.load_buffer_inplace(copy.data(), copy.size(), pugi::parse_default, pugi::encoding_utf8);
      }));
    }
    // A run hands over the body it received; that copy is not ours to time.
    std::string body = text;
    ours.push_back(Seconds([&] {
      Manifest manifest;
      const std::string error = manifest.Parse(std::move(body));
      if (!error.empty()) std::fprintf(stderr, "parse error: %s\n", error.c_str());
      manifest.ReadTimestamp();
      std::vector<File> list;
      if (manifest.ReadEntries(mode, list) != EntriesResult::Ok) std::fprintf(stderr, "entries refused\n");
      entries = list.size();
    }));
  }
  if (oursOnly) {
    std::printf("entries %zu of %zu ours %.6f\n", entries, elements, Median(ours));
    return 0;
  }
  // Each figure against the bare parse of its own round, then the median:
  // the machine's speed moves both alike within a round.
  const auto relative = [&](const std::vector<double>& figure) {
    std::vector<double> quotients;
    for (std::size_t i = 0; i < figure.size(); ++i) quotients.push_back(figure[i] / bare[i]);
    return Median(quotients);
  };
  std::printf(
      "entries %zu of %zu bare %.6f ours %.6f walk %.6f records %.6f inplace %.6f relative ours %.4f walk %.4f "
      "records %.4f inplace %.4f\n",
      entries, elements, Median(bare), Median(ours), Median(walk), Median(records), Median(inplace), relative(ours),
      relative(walk), relative(records), relative(inplace));
  return 0;
}
