"""Copies a TrueType font under the family name given, so the launcher's
string table can name it: rename_font.py SOURCE TARGET FAMILY."""
import sys

from fontTools.ttLib import TTFont


def main(source, target, family):
    font = TTFont(source)
    names = font["name"]
    # Family, full name, PostScript name and typographic family, in every
    # platform's records; the style keeps its own name.
    for record in names.names:
        if record.nameID in (1, 4, 16):
            record.string = family
        elif record.nameID == 3:
            record.string = family + " Regular"
        elif record.nameID == 6:
            record.string = family.replace(" ", "")
    font.save(target)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
