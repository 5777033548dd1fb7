/*
 * Builds small PE images in memory, stamps resource bundles into them and parses the result again
 * to see what changed and what stayed. Most tests take the same path: ImageWith or
 * minimal_pe::Build makes an image, Stamp loads it, takes a bundle and writes it, and a fresh
 * PeImage loads the output so that nothing is judged from the state of the writer.
 * ExpectConsistentHeaders checks the header fields that must agree with the sections, and
 * ExpectSameEntries compares bundles. The remaining tests call the string block, directory and
 * checksum functions directly and compare their raw bytes or sums with numbers worked out by hand.
 */
#include "tools/executable/pe_resources.h"

#include <gtest/gtest.h>

#include "tests/support/minimal_pe.h"
#include "tools/executable/pe_layout.h"

namespace {

using minimal_pe::Get;
using minimal_pe::Put;

// A view, not a copy: the string must outlive each use of the span. Passing a temporary works only
// within the same full expression, so whatever a loaded PeImage is asked for in later statements
// must not depend on those bytes.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Writes each unit low byte first, with no length and no terminator: U+0641 becomes the bytes 41
// 06. A character outside the basic plane would arrive as two units and give four bytes.
std::string Utf16(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  return bytes;
}

// Type and name are both given as ids here; Named below is for a resource whose name is text. The
// language and code page matter to the tests that check they survive stamping.
PeResource Resource(uint32_t type, uint32_t id, uint16_t language, std::string bytes, uint32_t codePage = 0) {
  PeResource r;
  r.type.id = type;
  r.name.id = id;
  r.language = language;
  r.codePage = codePage;
  r.bytes = std::move(bytes);
  return r;
}

// The type is a full key, so it may be an id, as {false, 14, {}}, or text, as {true, 0, u"MUI"}.
// The code page keeps its default.
PeResource Named(PeResourceKey type, std::u16string name, uint16_t language, std::string bytes) {
  PeResource r;
  r.type = std::move(type);
  r.name = {true, 0, std::move(name)};
  r.language = language;
  r.bytes = std::move(bytes);
  return r;
}

// What a built launcher carries before it is stamped: an icon, its group, a
// manifest, a version, a type with a name, an old pack in two languages, an
// old string block.
std::vector<PeResource> BuiltLauncherResources() {
  // Slots 0 and 1 of block 1 are the strings with ids 0 and 1, which is why the stamping test can
  // replace string 1 and expect string 0 to remain.
  StringBlock strings;
  strings[0] = u"Old|Old";
  strings[1] = u"Old status";
  return {Resource(3, 1, 0x409, std::string(40, '\x11'), 1252),
          Named({false, 14, {}}, u"MAINICON", 0x409, std::string(20, '\x22')),
          Resource(24, 1, 0x409, "<assembly/>"),
          Resource(16, 1, 0x409, std::string("\x5c\0version", 10)),
          Named({true, 0, u"MUI"}, u"DATA", 0, "mui"),
          Resource(RT_RCDATA, 1, 0x409, "old pack"),
          Resource(RT_RCDATA, 1, 0x407, "alter Pack"),
          Resource(RT_STRING, 1, 0x409, WriteStringBlock(strings))};
}

// Data entries hold addresses relative to the loaded image, not offsets in the section, so the
// section has to be built for the very address at which minimal_pe::Build places it. With
// sectionAfter the resource section is not the last one and cannot grow where it is.
std::string ImageWith(const std::vector<PeResource>& resources, bool pe32Plus, bool sectionAfter,
                      const std::string& overlay = {}) {
  std::string section;
  EXPECT_EQ(pe::BuildResourceSection(resources, minimal_pe::kResourceRva, section), "");
  return minimal_pe::Build(pe32Plus, section, sectionAfter, overlay);
}

// Returns a value, so it can use EXPECT but not ASSERT, which needs a void function. After a
// failed step it goes on, and the caller may then report further failures that follow from the
// first.
std::string Stamp(const std::string& image, const ResourceBundle& bundle) {
  PeImage pe;
  EXPECT_EQ(pe.Load(Bytes(image)), "");
  EXPECT_EQ(pe.TakeBundle(bundle), "");
  std::string out;
  EXPECT_EQ(pe.Write(out), "");
  return out;
}

// The contents cover the awkward forms: bytes with a zero inside, which need an explicit length, a
// text name in mixed case, and strings in two blocks. A string's block is id / 16 + 1, so ids 0
// and 1 share block 1, while 100 and 101 share block 7.
ResourceBundle LauncherBundle() {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, 64832, {}, std::string("settings\0record", 15)});
  bundle.Put({RT_RCDATA, false, 1, {}, "skin pack"});
  bundle.Put({RT_RCDATA, true, 0, u"Colus", std::string(1000, 'F')});
  bundle.Put({RT_STRING, false, 0, {}, Utf16(u"Colus|Colus")});
  bundle.Put({RT_STRING, false, 1, {}, Utf16(u"Checking files, please wait...")});
  bundle.Put({RT_STRING, false, 100, {}, Utf16(u"Colus|Colus")});
  bundle.Put({RT_STRING, false, 101, {}, Utf16(u"\u0641\u062D\u0635")});
  bundle.Put({RT_RCDATA, false, 65535, {}, ""});  // empty, and last: its data ends the section
  return bundle;
}

// The equal counts together with the search for each expected entry rule out extra entries as well
// as missing ones. Order is not compared. A failed ASSERT leaves this helper but not the test that
// called it.
void ExpectSameEntries(const ResourceBundle& read, const ResourceBundle& expected) {
  EXPECT_EQ(read.Entries().size(), expected.Entries().size());
  for (const ResourceEntry& e : expected.Entries()) {
    const std::string* found = e.named ? read.Find(e.type, e.name) : read.Find(e.type, e.id);
    ASSERT_NE(found, nullptr) << e.type << " " << e.id;
    EXPECT_EQ(*found, e.bytes) << e.type << " " << e.id;
  }
}

// The checks every written image must pass, whatever it holds.
void ExpectConsistentHeaders(const std::string& image) {
  pe::Layout layout;
  ASSERT_EQ(pe::ParseLayout(Bytes(image), layout), "");
  // The image must end at the highest section end, rounded up to the section alignment. With an
  // alignment of 0x1000, a section at 0x2000 with 0x1234 bytes in memory ends at 0x3234 and gives
  // 0x4000.
  uint32_t end = 0;
  for (const pe::Section& s : layout.sections) {
    EXPECT_EQ(s.rawPointer % layout.fileAlignment, 0u);
    EXPECT_EQ(s.rawSize % layout.fileAlignment, 0u);
    EXPECT_EQ(s.virtualAddress % layout.sectionAlignment, 0u);
    end = std::max(end, pe::AlignUp(s.virtualAddress + s.MemorySize(), layout.sectionAlignment));
  }
  EXPECT_EQ(Get(image, layout.SizeOfImageOffset(), 4), end);
  // The checksum is computed over the finished image, so any header field changed after it was
  // stored would show up here. Its own field is left out of the sum, or the stored value would
  // alter the result.
  EXPECT_EQ(Get(image, layout.CheckSumOffset(), 4), PeChecksum(Bytes(image), layout.CheckSumOffset()));
  const pe::DataDirectory resources = layout.Directory(Bytes(image), pe::kResourceDirectory);
  EXPECT_EQ(layout.SectionAt(resources.address), static_cast<int>(layout.sections.size()) - 1)
      << "the resources are in the last section";
}

TEST(PeResources, StampsAnImageWithoutResourcesAndReadsItBack) {
  for (bool pe32Plus : {false, true}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    const std::string original = minimal_pe::Build(pe32Plus);
    ASSERT_TRUE(IsPeImage(Bytes(original)));
    PeImage pe;
    ASSERT_EQ(pe.Load(Bytes(original)), "");
    EXPECT_TRUE(pe.Resources().empty());

    const std::string stamped = Stamp(original, LauncherBundle());
    ExpectConsistentHeaders(stamped);
    // The word at offset 2 of the COFF header is the number of sections.
    EXPECT_EQ(Get(stamped, minimal_pe::kCoffOffset + 2, 2), 2u) << "a resource section was added";
    EXPECT_EQ(stamped.substr(0x200, 0x180), original.substr(0x200, 0x180)) << "the code is untouched";
    // The size of initialized data is at offset 8 of the optional header in both PE32 and PE32+,
    // so one offset serves both rounds.
    const uint32_t initialized = Get(stamped, minimal_pe::kOptionalOffset + 8, 4);
    EXPECT_GT(initialized, 0u);
    EXPECT_EQ(initialized % minimal_pe::kFileAlignment, 0u);

    PeImage read;
    ASSERT_EQ(read.Load(Bytes(stamped)), "");
    ResourceBundle bundle;
    ASSERT_EQ(read.ToBundle(bundle), "");
    ExpectSameEntries(bundle, LauncherBundle());
    for (const PeResource& r : read.Resources()) {
      EXPECT_EQ(r.language, kNewResourceLanguage);
      if (r.name.named) {
        // The expected bundle still says "Colus", so the lookup in ExpectSameEntries passes only
        // if names are matched without regard to case.
        EXPECT_EQ(r.name.name, u"COLUS") << "stored as the loader looks for it";
      }
    }
    // Six resources come from eight entries because the four strings are packed into two blocks.
    EXPECT_EQ(read.Resources().size(), 6u) << "three RCDATA by id, the font, string blocks 1 and 7";
  }
}

// The bundle is read from the image first and then changed, since a bundle that lacks an entry
// asks for that resource to be removed. Each case expects either the same section count (2) or one
// more (3 becomes 4), depending on whether the resource section can be rebuilt where it is.
TEST(PeResources, StampingKeepsEveryOtherResourceByteForByte) {
  struct Case {
    const char* name;
    bool pe32Plus;
    bool sectionAfter;  // the resource section is not the last one
    uint32_t sections;  // after stamping
  } cases[] = {{"PE32, resources last: rebuilt in place", false, false, 2},
               {"PE32+, resources last: rebuilt in place", true, false, 2},
               {"PE32, a section after the resources: a new section", false, true, 4},
               {"PE32+, a section after the resources: a new section", true, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PeResource> before = BuiltLauncherResources();
    const std::string original = ImageWith(before, c.pe32Plus, c.sectionAfter);
    PeImage pe;
    ASSERT_EQ(pe.Load(Bytes(original)), "");
    ResourceBundle bundle;
    ASSERT_EQ(pe.ToBundle(bundle), "");
    ASSERT_NE(bundle.Find(RT_RCDATA, 1), nullptr);
    // The pack in 0x409 was listed first, but languages are sorted within the directory, so 0x407
    // comes up first. The bundle has one slot per type and id and cannot show both.
    EXPECT_EQ(*bundle.Find(RT_RCDATA, 1), "alter Pack") << "the first language shows";
    bundle.Put({RT_RCDATA, false, 1, {}, "new pack"});
    bundle.Put({RT_RCDATA, false, 64832, {}, "settings"});
    bundle.Put({RT_STRING, false, 1, {}, Utf16(u"New status")});

    const std::string stamped = Stamp(original, bundle);
    ExpectConsistentHeaders(stamped);
    EXPECT_EQ(Get(stamped, minimal_pe::kCoffOffset + 2, 2), c.sections);
    PeImage read;
    ASSERT_EQ(read.Load(Bytes(stamped)), "");
    std::vector<PeResource> kept;
    for (const PeResource& r : read.Resources())
      if (r.type.named || (r.type.id != RT_RCDATA && r.type.id != RT_STRING)) kept.push_back(r);
    ASSERT_EQ(kept.size(), 5u);
    // The first five built resources are the ones that are neither RCDATA nor strings, so adding
    // to BuiltLauncherResources must keep them in front. They are searched for by key because the
    // directory is sorted: the type named MUI, built fifth, is stored ahead of the types with ids.
    for (std::size_t k = 0; k < 5; ++k) {
      const PeResource& a = before[k];
      const auto it = std::find_if(kept.begin(), kept.end(), [&](const PeResource& r) {
        return r.type.named == a.type.named && r.type.id == a.type.id && r.type.name == a.type.name &&
               r.name.id == a.name.id && r.name.name == a.name.name;
      });
      ASSERT_NE(it, kept.end()) << k;
      EXPECT_EQ(it->bytes, a.bytes) << k;
      EXPECT_EQ(it->language, a.language) << k;
      EXPECT_EQ(it->codePage, a.codePage) << k;
    }
    std::vector<const PeResource*> packs, blocks;
    for (const PeResource& r : read.Resources()) {
      if (r.type.id == RT_RCDATA && r.name.id == 1) packs.push_back(&r);
      if (r.type.id == RT_STRING) blocks.push_back(&r);
    }
    ASSERT_EQ(packs.size(), 1u) << "a replaced resource leaves no other language behind";
    EXPECT_EQ(packs[0]->bytes, "new pack");
    EXPECT_EQ(packs[0]->language, 0x407) << "the replaced language is kept";
    // String 0 was not changed, yet it is in the same block as string 1, so the block has to be
    // written anew with both.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->language, 0x409);
    StringBlock strings;
    ASSERT_TRUE(ReadStringBlock(Bytes(blocks[0]->bytes), strings));
    EXPECT_EQ(strings[0], u"Old|Old");
    EXPECT_EQ(strings[1], u"New status");
  }
}

// The bundle shows just one of the pack's two languages. Replacing a resource drops its other
// languages, so an entry whose bytes are unchanged must not count as replaced; otherwise 7 of the
// 8 resources would be left.
TEST(PeResources, AnUnchangedBundleKeepsTheResourcesAsTheyWere) {
  const std::string original = ImageWith(BuiltLauncherResources(), false, false);
  PeImage pe;
  ASSERT_EQ(pe.Load(Bytes(original)), "");
  ResourceBundle bundle;
  ASSERT_EQ(pe.ToBundle(bundle), "");
  const std::string stamped = Stamp(original, bundle);
  PeImage read;
  ASSERT_EQ(read.Load(Bytes(stamped)), "");
  EXPECT_EQ(read.Resources().size(), BuiltLauncherResources().size()) << "both languages of the pack stay";
}

// The first stamping adds a section because another one follows the resources. That new section is
// then the last, so the second stamping can rebuild it and must leave the section count alone, or
// repeated stamping would use up the room for section headers.
TEST(PeResources, StampingAgainRebuildsTheNewSectionInPlace) {
  const std::string original = ImageWith(BuiltLauncherResources(), true, true);
  ResourceBundle full;
  PeImage pe;
  ASSERT_EQ(pe.Load(Bytes(original)), "");
  ASSERT_EQ(pe.ToBundle(full), "");
  const ResourceBundle launcher = LauncherBundle();
  // Laid over the entries read from the image, so the icon and the other built resources stay in
  // the bundle.
  for (const ResourceEntry& e : launcher.Entries()) full.Put(e);
  const std::string once = Stamp(original, full);
  ResourceBundle smaller = full;
  smaller.Put({RT_RCDATA, false, 1, {}, "pack"});
  smaller.Remove(RT_RCDATA, 64832);
  // The font was put as "Colus" and is stored as "COLUS"; removing it as "colus" checks that
  // removal ignores case too.
  smaller.Remove(RT_RCDATA, u"colus");
  // These are all the strings there are. With the last of them gone no string block should remain,
  // and looking up string 1 gives an empty text.
  for (int32_t id : {0, 1, 100, 101}) smaller.Remove(RT_STRING, id);
  const std::string twice = Stamp(once, smaller);
  ExpectConsistentHeaders(twice);
  EXPECT_EQ(Get(twice, minimal_pe::kCoffOffset + 2, 2), Get(once, minimal_pe::kCoffOffset + 2, 2));
  EXPECT_LT(twice.size(), once.size());
  PeImage read;
  ASSERT_EQ(read.Load(Bytes(twice)), "");
  ResourceBundle bundle;
  ASSERT_EQ(read.ToBundle(bundle), "");
  EXPECT_EQ(bundle.FindString(1), u"") << "the bundle without strings removed the table";
  EXPECT_EQ(bundle.Find(RT_RCDATA, u"COLUS"), nullptr);
  EXPECT_EQ(bundle.Find(RT_RCDATA, 64832), nullptr);
  ASSERT_NE(bundle.Find(3, 1), nullptr) << "the icon stays";
  EXPECT_EQ(*bundle.Find(RT_RCDATA, 1), "pack");
}

// What the bundle form cannot show is kept as it is, whatever the bundle.
TEST(PeResources, ResourcesWithoutABundleFormAreKept) {
  // Ids in a bundle end at 65535, which is in block 65535 / 16 + 1 = 4096. Block 5000 would start
  // at id 4999 * 16 = 79984, so its strings have no id to be shown under. Each resource has
  // different bytes, which lets the check below recognise it by them alone.
  const std::vector<PeResource> odd = {Named({false, RT_RCDATA, {}}, u"", 0, "nameless"),
                                       Named({false, RT_STRING, {}}, u"S", 0, "named block"),
                                       Resource(RT_STRING, 5000, 0, "block past the table"),
                                       Resource(70000, 1, 0, "type past 16 bits"),
                                       Resource(RT_RCDATA, 70000, 0, "id past 16 bits")};
  const std::string original = ImageWith(odd, false, false);
  PeImage pe;
  ASSERT_EQ(pe.Load(Bytes(original)), "");
  ResourceBundle bundle;
  ASSERT_EQ(pe.ToBundle(bundle), "");
  EXPECT_TRUE(bundle.Entries().empty());
  bundle.Put({RT_RCDATA, false, 1, {}, "pack"});
  PeImage read;
  ASSERT_EQ(read.Load(Bytes(Stamp(original, bundle))), "");
  // The five odd resources and the new pack. The pack must not displace the nameless RCDATA or the
  // one with id 70000, although they share its type.
  ASSERT_EQ(read.Resources().size(), 6u);
  for (const PeResource& r : odd)
    EXPECT_TRUE(std::any_of(read.Resources().begin(), read.Resources().end(),
                            [&](const PeResource& k) { return k.bytes == r.bytes; }))
        << r.bytes;
}

// An empty last section (no bytes in memory or in the file) shares its
// address with nothing after stamping, and the new resources are found.
TEST(PeResources, AnEmptyLastSectionIsStampedPast) {
  // The sizes in the second header stay zero and only its name and address are set. The end of
  // such a section is 0x2000 + 0, which rounds up to 0x2000 again, so a new section placed simply
  // at the aligned end would get the same address.
  std::string original = minimal_pe::Build(false);
  const std::size_t header = minimal_pe::SectionTableOffset(false) + 40;  // a second section, empty
  original.replace(header, 4, ".bss");
  Put(original, header + 12, 0x2000, 4);
  Put(original, minimal_pe::kCoffOffset + 2, 2, 2);
  const std::string stamped = Stamp(original, LauncherBundle());
  ExpectConsistentHeaders(stamped);
  PeImage read;
  ASSERT_EQ(read.Load(Bytes(stamped)), "");
  ResourceBundle bundle;
  ASSERT_EQ(read.ToBundle(bundle), "");
  ExpectSameEntries(bundle, LauncherBundle());
}

// A signature cannot survive stamping; the other data after the sections
// moves behind the new resources, and the symbol table pointer with it.
TEST(PeResources, CertificateIsDroppedAndAppendedDataKept) {
  for (bool pe32Plus : {false, true}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    const std::string overlay = "SYMBOLS!";
    const std::string certificate = std::string("\x10\0\0\0\0\x02\x02\0", 8) + "SIGNATURE";
    std::string original = ImageWith(BuiltLauncherResources(), pe32Plus, true, overlay + certificate);
    // The overlay comes first and the certificate after it, up to the end of the file. The
    // certificate's directory entry is the fifth, at 4 * 8 = 32, and unlike the others it holds a
    // file offset instead of an address in memory.
    const std::size_t overlayStart = original.size() - overlay.size() - certificate.size();
    Put(original, minimal_pe::kCoffOffset + 8, overlayStart + 4, 4);  // the symbol table, in the overlay
    Put(original, minimal_pe::DirectoryOffset(pe32Plus) + 32, overlayStart + overlay.size(), 4);
    Put(original, minimal_pe::DirectoryOffset(pe32Plus) + 36, certificate.size(), 4);

    const std::string stamped = Stamp(original, LauncherBundle());
    ExpectConsistentHeaders(stamped);
    // With the certificate gone, the eight overlay bytes are the end of the file.
    EXPECT_EQ(stamped.substr(stamped.size() - overlay.size()), overlay);
    EXPECT_EQ(Get(stamped, minimal_pe::DirectoryOffset(pe32Plus) + 32, 4), 0u);
    EXPECT_EQ(Get(stamped, minimal_pe::DirectoryOffset(pe32Plus) + 36, 4), 0u);
    // The symbol table pointer is a file offset too, so it must move by as much as the overlay
    // does. It pointed 4 bytes into the overlay and must do so again, which is now 4 bytes before
    // the end of the file.
    EXPECT_EQ(Get(stamped, minimal_pe::kCoffOffset + 8, 4), stamped.size() - overlay.size() + 4);
  }
}

TEST(PeResources, NoRoomForAnotherSectionHeaderIsRefused) {
  // This image has three sections, and the resource section is not the last, so writing needs a
  // fourth 40-byte header even though no bundle is taken. The nonzero value lies inside that
  // header's place, and writing over it would destroy data that something else may use.
  std::string original = ImageWith(BuiltLauncherResources(), false, true);
  // Bound imports or a packer's data right after the section table.
  Put(original, minimal_pe::SectionTableOffset(false) + 3 * 40 + 4, 0x1234, 4);
  PeImage pe;
  // Loading succeeds: the lack of room matters only when the image is written.
  ASSERT_EQ(pe.Load(Bytes(original)), "");
  std::string out;
  EXPECT_EQ(pe.Write(out), "no room in the headers for another section (the spare bytes are in use)");
}

TEST(PeResources, StringTableBlocksConvertBothWays) {
  StringBlock strings;
  strings[0] = u"first";
  strings[1] = u"";
  strings[15] = u"\u0644\u0627";
  const std::string block = WriteStringBlock(strings);
  // A block has 16 length words whether the strings are empty or not, then two bytes per unit: 32
  // + 10 for "first" + 4 for the two Arabic letters = 46. There are no terminators.
  EXPECT_EQ(block.size(), 2u * 16 + 2 * 5 + 2 * 2);
  EXPECT_EQ(block.substr(0, 4), std::string("\x05\0f\0", 4));

  std::vector<ResourceEntry> entries;
  ASSERT_TRUE(SplitStringBlock(7, Bytes(block), entries));
  ASSERT_EQ(entries.size(), 2u) << "empty strings are absent";
  // Block 7 starts at id (7 - 1) * 16 = 96, so slot 0 is 96 and slot 15 is 111.
  EXPECT_EQ(entries[0].id, 96);
  EXPECT_EQ(entries[0].bytes, Utf16(u"first"));
  EXPECT_EQ(entries[1].id, 111);
  EXPECT_EQ(entries[1].bytes, Utf16(u"\u0644\u0627"));

  entries.clear();
  // The missing byte belongs to the last unit of slot 15, so "first" in slot 0 has already been
  // read when the cut is noticed. A caller that gets false may therefore still hold some entries.
  EXPECT_FALSE(SplitStringBlock(1, Bytes(block.substr(0, block.size() - 1)), entries)) << "truncated";
  EXPECT_EQ(entries.size(), 1u) << "the strings before the cut are kept";

  struct Case {
    const char* name;
    ResourceEntry entry;
    std::string reason;
  } refused[] = {
      {"id past the table", {RT_STRING, false, 65536, {}, "a\0"}, "string id 65536 cannot be stored in a string table (0 to 65535)"},
      {"negative id", {RT_STRING, false, -1, {}, "a\0"}, "string id -1 cannot be stored in a string table (0 to 65535)"},
      {"odd bytes", {RT_STRING, false, 3, {}, "abc"}, "string 3 is not UTF-16"},
      {"named", {RT_STRING, true, 0, u"S", "a\0"}, "string table entries need integer ids"},
      {"resource id past 16 bits", {RT_RCDATA, false, 70000, {}, "x"}, "resource id 70000 cannot be stored in a PE image (0 to 65535)"},
  };
  // The bundle takes these entries without complaint; the limits of a PE image are applied by
  // TakeBundle, which names the first reason as text. A fresh image and bundle for each case keep
  // one refusal from affecting the next.
  for (const Case& c : refused) {
    PeImage pe;
    ASSERT_EQ(pe.Load(Bytes(minimal_pe::Build(false))), "");
    ResourceBundle bundle;
    bundle.Put(c.entry);
    EXPECT_EQ(pe.TakeBundle(bundle), c.reason) << c.name;
  }
}

// The loader finds an entry by binary search: names first, in the order of
// their UTF-16 units, then ids ascending, at every level.
TEST(PeResources, DirectoryEntriesAreSortedForTheLoadersSearch) {
  // Added out of order on purpose of the check: type 10 before type 3, ZETA first, and 9 before 2
  // and 5. Id 2 appears twice, with two languages, so that the third level has something to sort
  // as well.
  std::vector<PeResource> resources;
  for (const char16_t* name : {u"ZETA", u"ALPHA", u"MID", u"ALPHA2"}) resources.push_back(Named({false, 10, {}}, name, 0, "n"));
  for (uint32_t id : {9u, 2u, 5u}) resources.push_back(Resource(RT_RCDATA, id, 0, "i"));
  resources.push_back(Resource(RT_RCDATA, 2, 0x409, "i"));
  resources.push_back(Resource(3, 1, 0, "icon"));
  std::string section;
  ASSERT_EQ(pe::BuildResourceSection(resources, 0x5000, section), "");
  // Reads one directory: a 16-byte header with the count of named entries at 12 and of id entries
  // at 14, then 8 bytes per entry. The top bit of a key marks an offset to a name, stored as a
  // length word and UTF-16 units; the top bit of a target marks a further directory. Both offsets
  // count from the start of the section.
  auto entries = [&](uint32_t directory) {
    std::vector<std::pair<std::string, uint32_t>> list;  // key, target
    const uint32_t count = Get(section, directory + 12, 2) + Get(section, directory + 14, 2);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t key = Get(section, directory + 16 + 8 * k, 4), target = Get(section, directory + 20 + 8 * k, 4);
      std::string text = std::to_string(key);
      if (key & 0x80000000u) {
        text.clear();
        const uint32_t at = key & 0x7FFFFFFFu;
        for (uint32_t u = 0; u < Get(section, at, 2); ++u) text += static_cast<char>(Get(section, at + 2 + 2 * u, 2));
      }
      list.emplace_back(text, target & 0x7FFFFFFFu);
    }
    return list;
  };
  const auto types = entries(0);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].first, "3");
  // Ids sort as numbers: as text, "10" would come before "3".
  EXPECT_EQ(types[1].first, "10");
  std::vector<std::string> names;
  for (const auto& [key, target] : entries(types[1].second)) names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "ALPHA2", "MID", "ZETA", "2", "5", "9"}));
  // Index 4 is id 2, the first entry after the four names.
  const auto languages = entries(entries(types[1].second)[4].second);
  ASSERT_EQ(languages.size(), 2u);
  EXPECT_EQ(languages[0].first, "0");
  EXPECT_EQ(languages[1].first, "1033");
  const uint32_t dataEntry = languages[1].second;
  EXPECT_EQ(Get(section, dataEntry, 4) % 8, 0u) << "data aligned";
  // The data entry holds the address in the image, so the 0x5000 the section was built for is
  // taken off to get back to an offset in the string.
  EXPECT_EQ(section.substr(Get(section, dataEntry, 4) - 0x5000, 1), "i");
}

TEST(PeResources, ChecksumFoldsCarriesAndSkipsItsOwnField) {
  // As little-endian words, 0xFFFF + 0x0002 = 0x10001, and adding the carry back gives 2. The 0x99
  // bytes fill the checksum field, so reading them by mistake would change the sum; the expected
  // total is 12.
  const std::string bytes("\xFF\xFF\x02\x00\x99\x99\x99\x99\x01", 9);
  // 0xFFFF + 2 folds to 2; the field at 4 is skipped; the odd last byte is a
  // word of its own; then the length.
  EXPECT_EQ(PeChecksum(Bytes(bytes), 4), 2u + 1u + 9u);
}

}  // namespace
