// A Windows program's version information: every length, type and key
// comes from the file. A tree that reads must write back to bytes that read
// as the same tree, and must take an operator's string.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/skinwright/version_info.h"

namespace {

bool SameTree(const VersionBlock& a, const VersionBlock& b) {
  if (a.key != b.key || a.text != b.text || a.value != b.value || a.children.size() != b.children.size()) return false;
  for (std::size_t k = 0; k < a.children.size(); ++k)
    if (!SameTree(a.children[k], b.children[k])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)DescribeVersionInfo(bytes);
  VersionBlock root;
  if (!ReadVersionInfo(bytes, root).empty()) return 0;
  std::string written;
  // The padding a hostile tree left out may grow it past 64 KiB.
  if (!WriteVersionInfo(root, written).empty()) return 0;
  VersionBlock again;
  FUZZ_CHECK(ReadVersionInfo(written, again).empty());
  FUZZ_CHECK(SameTree(root, again));
  std::string rewritten;
  FUZZ_CHECK(WriteVersionInfo(again, rewritten).empty() && rewritten == written);

  FUZZ_CHECK(SetVersionString(root, u"ProductName", u"Fuzz").empty());
  FUZZ_CHECK(SetVersionString(root, u"FileVersion", u"1.2.3.4").empty());
  if (!WriteVersionInfo(root, written).empty()) return 0;  // grown past 64 KiB
  FUZZ_CHECK(ReadVersionInfo(written, again).empty());
  FUZZ_CHECK(DescribeVersionInfo(written).find(": \"Fuzz\"\n") != std::string::npos);
  return 0;
}
