// The bzip2 stream callback fed whatever a server sends: see stream_harness.h.
#include "tests/fuzz/stream_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) { return ReplayStreamInput(data, size); }
