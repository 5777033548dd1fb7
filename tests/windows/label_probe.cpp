// label_probe FONT FACE COLOUR WIDTH HEIGHT TEXT OUT.png
//
// Paints a transparent TLabel as the launcher's window paints its status
// line (GDI text in the private font FONT, registered as the launcher
// registers its font resource, face FACE, height -11, colour COLOUR as a
// platform colour value) and writes its surface to OUT.png: per pixel the
// premultiplied colour bytes and the alpha, as the window composes them.
// A GUI test lays it over the skin and finds it on the screen.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "forms/controls.h"
#include "platform/desktop/desktop.h"
#include "platform/process.h"
#include "platform/strings.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  if (args.size() != 7) {
    std::fprintf(stderr, "usage: label_probe FONT FACE COLOUR WIDTH HEIGHT TEXT OUT.png\n");
    return 2;
  }
  std::ifstream font(args[0], std::ios::binary);
  std::stringstream bytes;
  bytes << font.rdbuf();
  if (!font || !AddFontMemResource(bytes.str())) {
    std::fprintf(stderr, "label_probe: cannot register %s\n", args[0].c_str());
    return 1;
  }
  TLabel label;
  label.SetBounds(0, 0, std::atoi(args[3].c_str()), std::atoi(args[4].c_str()));
  label.FontName = Utf8ToUtf16(args[1]);
  label.FontHeight = -11;
  label.FontColor = static_cast<TColor>(std::strtoul(args[2].c_str(), nullptr, 10));
  label.Transparent = true;
  label.SetCaption(Utf8ToUtf16(args[5]));
  label.Paint();
  const TBitmap& surface = label.Surface();
  TPngImage out(surface.Width(), surface.Height(), ptmPartial);
  for (int y = 0; y < surface.Height(); ++y)
    for (int x = 0; x < surface.Width(); ++x) out.SetPixel(x, y, surface.Pixel(x, y));
  out.SaveToFile(args[6]);
  return 0;
}
