// The POSIX side of the resources: the bundle appended to the running
// executable.
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"

std::string LoadOwnResources(ResourceBundle& bundle) {
  // A damaged bundle (cut short, or stamped over by something else) reads
  // as none at all; the reason is what tells it from a launcher never
  // stamped.
  return bundle.LoadFromFile(NativePath(ExecutablePath()));
}
