// Private fonts: a font resource's bytes become a fontconfig application
// font that only this process sees.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/desktop/desktop.h"

bool AddFontMemResource(const std::string& bytes) {
  // fontconfig takes a file name and reads it whenever a face is loaded, so
  // the bytes live in an anonymous file that lasts as long as the process.
  const int fd = memfd_create("launcher-font", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return false;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str()))) {
    close(fd);
    return false;
  }
  // A font map that exists already must hear of the new font.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  return true;
}
