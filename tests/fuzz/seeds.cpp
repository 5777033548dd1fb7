// Writes the seed corpus of every fuzz target: small valid inputs of each
// format (and a few near misses), made with the system's own writers.
//   fuzz_seeds FOLDER   ->  FOLDER/<target>/<name>
#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "Units/DownloaderThread/patch/patch_codec.h"
#include "Units/DownloaderThread/patch/patch_index.h"
#include "Units/DownloaderThread/resume/resume_state.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/MainWnd_settings.h"
#include "Units/Pngpack.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/minimal_pe.h"
#include "tools/executable/bundle_writer.h"
#include "tools/executable/pe_layout.h"
#include "tools/skinwright/version_info.h"

namespace fs = std::filesystem;

namespace {

// Set once in main before any seed is written, and read by Seed. The local `root` in VersionInfos
// is a version block that hides this name inside that function only.
fs::path root;

// Creating the folder on each call lets targets share no set-up, and a second run replaces files
// of the same name. Binary mode matters: the seeds hold raw bytes, and a newline translated on
// Windows would shift every offset after it.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary) << bytes;
}

// A writer that refuses a seed made here is a fault of this program: no
// corpus rather than a wrong one.
void Check(const std::string& why) {
  // Writers here report success as an empty reason. Callers that hold a bool or a bzip2 code turn
  // it into that form first, as in `ok ? "" : "no digest"`.
  if (why.empty()) return;
  std::fprintf(stderr, "fuzz_seeds: %s\n", why.c_str());
  std::exit(1);
}

std::string Md5Hex(const std::string& bytes) {
  TMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return DigestToHex(md5.Final());
}

// Draws a gradient so that neighbouring bytes differ. The inner loop counts bytes, four to a
// pixel, and the sum wraps at 256: Png(3, 8, 90) ends its last row with 90 + 11 + 7 = 108.
std::string Png(int width, int height, uint8_t shade) {
  TPngImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 4; ++x) image.Row(y)[x] = static_cast<uint8_t>(shade + x + y);
  return image.SaveToString();
}

// Copies the value as it lies in memory, so the result is little-endian on a little-endian
// machine; -1 cast to unsigned becomes four 0xFF bytes.
std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

void Manifests() {
  const std::string header = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<files>\n<header timestamp=\"5f00aa01\"/>\n";
  const std::string a = "<critical path=\"a.txt\" hash=\"" + Md5Hex("a") + "\" size=\"40\"/>\n";
  // Takes the less common forms together: a space and nested folders in the path, a hexadecimal
  // size, and an attribute that is present but empty.
  const std::string b = "<file path=\"data\\maps\\b c.map\" hash=\"" + Md5Hex("b") + "\" size=\"0x20\" once=\"\"/>\n";
  Seed("manifest", "plain", header + a + b + "</files>\n");
  Seed("manifest", "self", header + "<self path=\"launcher.exe\" hash=\"" + Md5Hex("l") + "\" size=\"99\"/>\n" + a +
                               "</files>\n");
  Seed("manifest", "rejected", header + "<critical path=\"..\\x\" hash=\"" + Md5Hex("x") + "\" size=\"1\"/>\n</files>");
  Seed("manifest", "unicode", header + "<critical path=\"caf\xc3\xa9\\\xe2\x82\xac.txt\" hash=\"" + Md5Hex("c") +
                                  "\" size=\"-3\"/>\n</files>");
  // The unclosed <br> makes this malformed as XML, so the target goes on with whatever was read
  // before the parse stopped.
  Seed("manifest", "error-page", "<html><body><p>Not Found<br></body></html>");
}

void SettingsRecords() {
  std::string plain;
  for (const std::u16string& s : {std::u16string(u""), std::u16string(u"http://example.org/game/"),
                                  std::u16string(u"Game"), std::u16string(u"bin\\game.exe"), std::u16string(u"1"),
                                  std::u16string(u"0")}) {
    // The count is in UTF-16 units, not bytes, and an empty string is just a zero count. The six
    // strings have 0 + 24 + 4 + 12 + 1 + 1 = 42 units, so the plain form takes 6 * 2 + 42 * 2 = 96
    // bytes.
    const uint16_t n = static_cast<uint16_t>(s.size());
    plain.append(reinterpret_cast<const char*>(&n), 2);
    plain.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  }
  Seed("settings", "plain", plain);
  std::string scrambled = plain;
  // Works in place, hence the copy. The target hands the same input to the plain record reader and
  // to the full load, so each of the two forms suits one of them.
  ScrambleSettings({reinterpret_cast<uint8_t*>(scrambled.data()), scrambled.size()});
  Seed("settings", "scrambled", scrambled);
  // An odd length far below 96; in the plain layout byte 17 falls inside the address, halfway
  // through a unit.
  Seed("settings", "short", scrambled.substr(0, 17));
}

void SkinPacks() {
  // The plain payload: PNG streams, then the directory, Offset 0 first.
  const std::string background = Png(6, 5, 10), button = Png(3, 8, 90);
  // No digest is added, because the target seals the payload itself. Each directory entry is 12
  // bytes, and ids 50 and 51 share one offset, so two ids lead to the same image.
  std::string payload = background + button;
  for (const TEntry& e : {TEntry{-1, 0, 0}, TEntry{50, 0, static_cast<int32_t>(background.size())},
                          TEntry{51, 0, static_cast<int32_t>(background.size())}})
    payload += Le32(static_cast<uint32_t>(e.Id)) + Le32(e.Reserved) + Le32(static_cast<uint32_t>(e.Offset));
  Seed("pngpack", "two-images", payload);
  Seed("pngpack", "one-image", background + Le32(static_cast<uint32_t>(-1)) + Le32(0) + Le32(0));
}

// Each seed starts with the nine bytes the target reads: control width and height, a four-byte
// frame count, strip width, and a strip height over two bytes. In the wrapped count, 0x80000002
// frames times height 2 is 0x100000004, whose low 32 bits are 4, the strip's height.
void FrameStrips() {
  // control 4x3, 3 frames, strip 4x9 of pixels
  std::string strip = {4, 3, 3, 0, 0, 0, 4, 9, 0};
  for (int i = 0; i < 4 * 9 * 4; ++i) strip.push_back(static_cast<char>(i * 7));
  Seed("imgbtn", "strip", strip);
  // The top bit of the first byte selects PNG decoding and the low six bits still give width 3.
  // The strip size bytes stay zero because the decoded picture brings its own size, here exactly
  // one 3x8 frame.
  Seed("imgbtn", "png-strip", std::string{static_cast<char>(0x80 | 3), 8, 1, 0, 0, 0, 0, 0, 0} + Png(3, 8, 40));
  // A count whose 32-bit product with the height wraps to the strip's height.
  Seed("imgbtn", "wrapped-count", std::string{1, 2, 2, 0, 0, static_cast<char>(0x80), 1, 4, 0} + std::string(16, 'p'));
  Seed("imgbtn", "control-size", std::string{5, 5, 1, 0, 0, 0, 5, 5, 0} + std::string(100, '\x33'));
}

void Bundles() {
  ResourceBundle bundle;
  bundle.Put({RT_RCDATA, false, kSettingsResourceId, u"", "settings bytes"});
  bundle.Put({RT_RCDATA, false, 1, u"", "pack"});
  bundle.Put({RT_RCDATA, true, 0, u"Colus", "font bytes"});
  // The explicit length keeps the embedded zero bytes, which a plain literal would end at; the
  // four bytes are "hi" in UTF-16.
  bundle.Put({RT_STRING, false, 100, u"", std::string("h\0i\0", 4)});
  const std::string serialized = SerializeBundle(bundle);
  Seed("resources", "bundle", serialized);
  // The literal is split because E is a hexadecimal digit and would otherwise join the \x7f
  // escape. The length 21 is that one byte plus the 20 characters after it.
  Seed("resources", "after-executable", std::string("\x7f" "ELF executable bytes", 21) + serialized);
  Seed("resources", "empty", SerializeBundle(ResourceBundle()));
}

// Windows executables: with no resources, with a resource section last or
// followed by another section, with data and a certificate after them.
void PeImages() {
  std::vector<PeResource> resources(3);
  resources[0].type.id = RT_RCDATA;
  resources[0].name = {true, 0, u"COLUS"};
  resources[0].bytes = "font";
  resources[1].type.id = RT_STRING;
  resources[1].name.id = 1;
  resources[1].language = 0x409;
  resources[1].bytes = WriteStringBlock({u"Colus|Colus", u"status"});
  resources[2].type = {true, 0, u"MUI"};
  resources[2].name.id = 1;
  resources[2].bytes = "other";
  std::string section;
  // Resource data entries hold addresses relative to the image, not to the section, so the section
  // must be built for the same RVA at which the image places it.
  Check(pe::BuildResourceSection(resources, minimal_pe::kResourceRva, section));
  Seed("pe", "pe32-no-resources", minimal_pe::Build(false));
  Seed("pe", "pe32plus-resources-last", minimal_pe::Build(true, section));
  Seed("pe", "pe32-section-after", minimal_pe::Build(false, section, true));
  std::string signed_ = minimal_pe::Build(true, section, true, "SYMBOLS" + std::string("\x10\0\0\0\0\x02\x02\0", 8));
  // Data directory entries are eight bytes each, so +32 is the fifth, the certificate table. Its
  // first field is a file offset rather than an RVA, here that of the file's last eight bytes; +36
  // holds the size.
  minimal_pe::Put(signed_, minimal_pe::DirectoryOffset(true) + 32, signed_.size() - 8, 4);
  minimal_pe::Put(signed_, minimal_pe::DirectoryOffset(true) + 36, 8, 4);
  Seed("pe", "pe32plus-certificate", signed_);
}

// Version information: a program's own, one without fixed versions, and
// one with a second string table and a binary block of odd length.
void VersionInfos() {
  // One tree is changed step by step, so the order of the seeds matters: the last one still
  // carries the second table and the odd block, and lacks only the fixed versions.
  VersionBlock root = EmptyVersionInfo();
  Check(SetVersionString(root, u"FileVersion", u"1.0.0.0"));
  Check(SetVersionString(root, u"ProductName", u"Launcher"));
  std::string bytes;
  Check(WriteVersionInfo(root, bytes));
  Seed("versioninfo", "program", bytes);
  root.children.front().children.push_back({u"040704B0", true, {}, {}});
  root.children.push_back({u"Odd", false, "\x01\x02\x03", {}});
  Check(WriteVersionInfo(root, bytes));
  Seed("versioninfo", "two-tables-odd-block", bytes);
  root.value.clear();
  Check(WriteVersionInfo(root, bytes));
  Seed("versioninfo", "no-fixed-versions", bytes);
}

void Streams() {
  // Three complete bzip2 streams, the middle one of an empty text, are joined behind one leading
  // byte. The later seeds cut the last stream in half, give the middle one content, or add bytes
  // that are not bzip2.
  const std::string a = Bz2Compress("alpha\n"), empty = Bz2Compress(""),
                    c = Bz2Compress("third file, a little longer than the others");
  Seed("stream", "whole-in-one-piece", std::string(1, '\xff') + a + empty + c);
  Seed("stream", "small-pieces", std::string(1, '\0') + a + empty + c);
  Seed("stream", "cut", std::string(1, '\x02') + a + empty + c.substr(0, c.size() / 2));
  Seed("stream", "wrong-file", std::string(1, '\x05') + a + Bz2Compress("not empty") + c);
  Seed("stream", "trailing", std::string(1, '\x09') + a + empty + c + "<html>");
}

// Streams of several small blocks (bzip2's least block size), in pieces of
// a few sizes.
void BlockStreams() {
  std::string text;
  // At block size 1 a block takes just under 100000 bytes, so 250000 bytes of text make three
  // blocks.
  for (int i = 0; text.size() < 250000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  std::string packed(text.size() + 600, '\0');
  // Goes in as the room available and comes back as the compressed length, which the resize below
  // relies on.
  unsigned int length = static_cast<unsigned int>(packed.size());
  if (BZ2_bzBuffToBuffCompress(packed.data(), &length, text.data(), static_cast<unsigned int>(text.size()), 1, 0, 0) !=
      BZ_OK)
    return;
  packed.resize(length);
  Seed("blocks", "three-blocks-whole", std::string(1, '\xff') + packed);
  Seed("blocks", "three-blocks-small-pieces", std::string(1, '\x06') + packed);
  Seed("blocks", "then-other-bytes", std::string(1, '\x40') + packed + "<html>");
  Seed("blocks", "empty", std::string(1, '\0') + Bz2Compress(""));
  // The pool's seeds: a piece size and a mode before the object.
  Seed("blockpool", "three-blocks", std::string("\xff\x00", 2) + packed);
  Seed("blockpool", "three-blocks-sized-small-pieces", std::string("\x01\x01", 2) + packed);
  Seed("blockpool", "listed-as-shorter", std::string("\x10\x1e", 2) + packed);
  Seed("blockpool", "then-other-bytes", std::string("\x40\x00", 2) + packed + "<html>");
  std::string damaged = packed;
  // One flipped bit halfway keeps the length and the header as they were, so the damage is met
  // only once decoding is under way.
  damaged[damaged.size() / 2] ^= 0x20;
  Seed("blockpool", "damaged", std::string("\x40\x00", 2) + damaged);
}

// An index of two files, and a patch against the target's old window.
void Patches() {
  const std::string old = PatchOldWindow();
  std::string edited = old;
  // Replaces 20 bytes with exactly 20, so the edited text keeps the 8192 bytes that the entry
  // below promises.
  edited.replace(1000, 20, "an edit of twenty b.");
  const std::string patch = MakePatch(old, edited, 3);
  Seed("patch", "patch", patch);
  PatchEntry small{"data\\a.txt", {}, {}, 8192, {{0, 8192, 0, 8192, static_cast<int64_t>(patch.size()), Sha256Of(patch)}}};
  // The two digests must differ, as the target checks for each entry it reads. They are filled in
  // before `large` is copied from `small`, which therefore has them too.
  Check(DecodeHash(Md5Hex(old), small.oldHash) ? "" : "no digest");
  Check(DecodeHash(Md5Hex(edited), small.newHash) ? "" : "no digest");
  PatchEntry large = small;
  large.path = "maps\\b.map";
  large.newLength = int64_t{40} << 20;
  // The outputs must join without a gap and add up to newLength: 16 + 16 + 8 = 40 MiB. The old
  // windows may overlap, as these do.
  large.segments = {{0, 16 << 20, 0, 24 << 20, 1000, {}}, {16 << 20, 16 << 20, 8 << 20, 32 << 20, 2000, {}},
                    {32 << 20, 8 << 20, 24 << 20, 16 << 20, 3000, {}}};
  Seed("patch", "index", PatchIndexText({small, large}));
}

// A resume state as a cut download writes it, and a stream of many blocks
// (the first byte picks the piece size the tracker is fed).
void ResumeStates() {
  ResumeState state;
  Check(DecodeHash("00112233445566778899aabbccddeeff", state.hash) ? "" : "no digest");
  state.size = 50000000;
  state.unpacked = 200000000;
  // A state reads only if its parts agree: a level from '1' to '9', and at least one byte unpacked
  // but no more than the whole. Here 9000000 is within 200000000.
  state.point = {12345678, 0xDEADBEEF, '9', 9000000};
  Check(DecodeHash("ffeeddccbbaa99887766554433221100", state.prefix) ? "" : "no digest");
  Seed("resume", "state", ResumeStateText(state));
  std::string text;
  // The unsigned arithmetic wraps, so each run gives the same text. 150000 bytes at block size 1
  // need a second block, which gives the tracker a block end to resume from.
  for (uint32_t x = 7; text.size() < 150000; x = x * 1103515245 + 12345) text += "word" + std::to_string(x >> 22) + " ";
  std::string packed(text.size() + 4096, '\0');
  unsigned int length = static_cast<unsigned int>(packed.size());
  Check(BZ2_bzBuffToBuffCompress(packed.data(), &length, text.data(), static_cast<unsigned int>(text.size()), 1, 0,
                                 0) == BZ_OK
            ? ""
            : "bzip2");
  packed.resize(length);
  // 0x0f is below 128, so the target feeds pieces of 15 % 32 + 1 = 16 bytes, small enough for a
  // block marker to straddle two of them.
  Seed("resume", "stream", "\x0f" + packed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  // Must come before the calls below, which share nothing but this folder and can otherwise run in
  // any order.
  root = argv[1];
  Manifests();
  SettingsRecords();
  SkinPacks();
  FrameStrips();
  Bundles();
  PeImages();
  VersionInfos();
  Streams();
  BlockStreams();
  Patches();
  ResumeStates();
  return 0;
}
