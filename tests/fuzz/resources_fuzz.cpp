// The resource bundle at the end of an executable: every count and offset
// comes from the file. What loads must serialise and load back the same.
#include <cstddef>
#include <cstdint>

#include "platform/resources.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/executable/bundle_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ResourceBundle bundle;
  if (!bundle.Load({data, size}).empty()) return 0;
  for (const ResourceEntry& e : bundle.Entries()) {
    const std::string* found = e.named ? bundle.Find(e.type, e.name) : bundle.Find(e.type, e.id);
    FUZZ_CHECK(found != nullptr);
  }
  const std::string again = SerializeBundle(bundle);
  ResourceBundle reloaded;
  FUZZ_CHECK(reloaded.Load({reinterpret_cast<const uint8_t*>(again.data()), again.size()}).empty());
  FUZZ_CHECK(reloaded.Entries().size() == bundle.Entries().size());
  FUZZ_CHECK(BundleSizeAtEnd({data, size}) <= size);
  return 0;
}
