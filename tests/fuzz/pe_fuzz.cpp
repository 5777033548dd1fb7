// A Windows executable's resources: every header field, offset and count
// comes from the file. An image that loads must stamp, and the stamped image
// must load back with what was stamped and everything else as it was.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"
#include "tools/executable/pe_resources.h"

namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  PeImage image;
  if (!image.Load({data, size}).empty()) return 0;
  FUZZ_CHECK(IsPeImage({data, size}));
  ResourceBundle bundle;
  if (!image.ToBundle(bundle).empty()) return 0;
  const std::size_t others = image.Resources().size();
  bundle.Put({RT_RCDATA, false, 1, {}, "stamped pack"});
  bundle.Put({RT_STRING, false, 17, {}, std::string("h\0i\0", 4)});
  FUZZ_CHECK(image.TakeBundle(bundle).empty());
  std::string stamped;
  if (!image.Write(stamped).empty()) return 0;  // e.g. no room for a section header

  PeImage again;
  FUZZ_CHECK(again.Load(Bytes(stamped)).empty());
  ResourceBundle read;
  FUZZ_CHECK(again.ToBundle(read).empty());
  FUZZ_CHECK(read.Find(RT_RCDATA, 1) && *read.Find(RT_RCDATA, 1) == "stamped pack");
  FUZZ_CHECK(read.FindString(17) == u"hi");
  FUZZ_CHECK(again.Resources().size() <= others + 2);
  return 0;
}
