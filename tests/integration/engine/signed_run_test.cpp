// Runs with a manifest key: only a files.xml the key signed is used.
#include <openssl/evp.h>

#include <memory>

#include "platform/strings.h"
#include "tests/integration/engine/run_harness.h"
#include "tests/support/fault_server.h"
#include "Units/DownloaderThread/list/signature.h"

namespace {

// An Ed25519 key pair made for the test.
class TestKey {
 public:
  // The context is needed only while the key is generated, so it is freed on leaving the
  // constructor; the key itself lives until the destructor.
  TestKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(context.get());
    EVP_PKEY_keygen(context.get(), &key_);
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  std::u16string PublicText() const {
    ManifestKey raw;
    // An in-out argument: OpenSSL reads the room in the buffer from it and writes back the number
    // of bytes stored, so it must start at the buffer's size.
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_, raw.data(), &length);
    return Utf8ToUtf16(ManifestKeyText(raw));
  }
  // Signs in one shot: Ed25519 hashes internally, so the digest type given to the init call must
  // be null, and the whole message goes to a single EVP_DigestSign, since the algorithm has no
  // update-and-final form. The result is raw bytes, not text, and the same key and message always
  // give the same signature.
  std::string Sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_);
    std::string signature(kSignatureSize, '\0');
    std::size_t length = signature.size();
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }

 private:
  // Must start null: EVP_PKEY_keygen allocates a new key only when the pointer it is given holds
  // none.
  EVP_PKEY* key_ = nullptr;
};

// Each test gets a fresh key pair, whose public half is the manifest key of its runs. The shared
// manifest has timestamp 3, one file and a self entry, so a run that wrongly went on past a
// refusal would have both a launcher and a file to ask for.
class SignedRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    manifestKey_ = key_.PublicText();
    file_ = ServedFile::Make("a.txt", "signed content");
    manifest_ = ManifestXml(3, {file_}, "<self path=\"launcher\" hash=\"00112233445566778899aabbccddeeff\" size=\"9\"/>");
  }
  TestKey key_;
  ServedFile file_;
  std::string manifest_;
};

TEST_F(SignedRunTest, SignedManifestIsAccepted) {
  FaultServer server;
  // The self entry does not match this test program, so it would replace it:
  // leave it out of the accepted case.
  const std::string manifest = ManifestXml(3, {file_});
  server.On("GET", "/files.xml", FaultResponse::Bytes(manifest));
  server.On("GET", "/files.xml.sig", FaultResponse::Bytes(key_.Sign(manifest)));
  server.On("POST", "/download.php", FaultResponse::Bytes(file_.stream));
  const RunOutcome out = Run(server.BaseUrl());
  EXPECT_EQ(out.status, u"You may start the game");
  EXPECT_EQ(ReadLocal("a.txt"), file_.content);
}

// Refused before anything is fetched, before any self-update, with data.dat
// left alone.
TEST_F(SignedRunTest, EverythingElseIsRefused) {
  TestKey other;
  std::string changed = manifest_;
  // Skips the six characters of size=" to reach the first digit of the first size and flips its
  // lowest bit: '9' (0x39) becomes '8' (0x38), '0' becomes '1'. A digit always stays a digit, so
  // the XML remains well formed and the signature is what gives the change away.
  changed[changed.find("size=\"") + 6] ^= 1;
  struct Case {
    const char* name;
    std::string served;
    FaultResponse signature;
    // Cases that name no message keep this default; only the two whose signature fails to arrive
    // override it.
    const char16_t* message = kNotSignedMessage;
  } cases[] = {
      {"manifest changed by one byte", changed, FaultResponse::Bytes(key_.Sign(manifest_))},
      {"signed by another key", manifest_, FaultResponse::Bytes(other.Sign(manifest_))},
      // A signature that never arrived is a failed transfer, not a key problem.
      {"no signature file", manifest_, FaultResponse::HtmlError(404), kSignatureNotFetchedMessage},
      {"the signature's server fails", manifest_, FaultResponse::HtmlError(502), kSignatureNotFetchedMessage},
      {"truncated signature", manifest_, FaultResponse::Bytes(key_.Sign(manifest_).substr(0, 40))},
      {"an HTML page as signature", manifest_, FaultResponse::HtmlError(200)},
      {"a signature longer than one can be", manifest_, FaultResponse::Bytes(std::string(5000, 'A'))},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the request count below covers one run only.
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(c.served));
    server.On("GET", "/files.xml.sig", c.signature);
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_EQ(out.tag, 3) << c.name;
    ASSERT_EQ(out.boxes.size(), 1u) << c.name;
    EXPECT_EQ(out.boxes[0].text, c.message) << c.name;
    // Compares pointers, not text: it holds for the cases that were given this very constant. For
    // them the box must also name the file and the status, such as "HTTP status 404".
    if (c.message == kSignatureNotFetchedMessage) {
      EXPECT_TRUE(out.HasCause("files.xml.sig (the list's signature)")) << c.name;
      EXPECT_TRUE(out.HasCause("HTTP status " + std::to_string(c.signature.status))) << c.name;
    }
    EXPECT_TRUE(out.buttonsEnabled) << c.name;
    // The two are the list and its signature. A third would be a launcher or file download, or a
    // second try for a signature that failed with 404 or 502.
    EXPECT_EQ(server.Requests().size(), 2u) << c.name << ": nothing fetched after the signature";
    EXPECT_FALSE(LocalExists("a.txt")) << c.name;
    EXPECT_FALSE(LocalExists("data.dat")) << c.name;
  }
}

// A list with a valid signature but older than the one data.dat records is
// a replay: refused before the self entry or any file is looked at. The same
// timestamp again is the current list (a re-run, a check button).
TEST_F(SignedRunTest, AnOlderSignedListIsRefusedAndTheSameOneAccepted) {
  // Signed with the right key like the other list, so only its timestamp, 2 against the recorded
  // 3, can get it refused.
  const std::string older = ManifestXml(2, {file_}, "<self path=\"launcher\" hash=\"00112233445566778899aabbccddeeff\" size=\"9\"/>");
  // Has no self entry, because this list is accepted and the run must go on to the files rather
  // than replace the test program.
  const std::string same = ManifestXml(3, {file_});
  struct Case {
    const char* name;
    const std::string& served;
    bool accepted;
  } cases[] = {
      {"older, with a self entry to roll back to", older, false},
      {"the same timestamp", same, true},
  };
  for (const auto& c : cases) {
    // Both cases start from the same state, with no a.txt and 3 recorded, whatever the case before
    // left behind.
    std::filesystem::remove(Local("a.txt"));
    storedTimestamp_ = 3;
    FaultServer server;
    server.On("GET", "/files.xml", FaultResponse::Bytes(c.served));
    server.On("GET", "/files.xml.sig", FaultResponse::Bytes(key_.Sign(c.served)));
    server.On("POST", "/download.php", FaultResponse::Bytes(file_.stream));
    const RunOutcome out = Run(server.BaseUrl());
    EXPECT_TRUE(out.buttonsEnabled) << c.name;
    // Refusing the older list must not lower the recorded timestamp, and accepting the same one
    // has nothing to raise.
    EXPECT_EQ(out.storedTimestamp, 3) << c.name;
    if (c.accepted) {
      EXPECT_EQ(out.status, u"You may start the game") << c.name;
      EXPECT_TRUE(out.boxes.empty()) << c.name;
      EXPECT_EQ(ReadLocal("a.txt"), file_.content) << c.name;
    } else {
      EXPECT_EQ(out.tag, 3) << c.name;
      ASSERT_EQ(out.boxes.size(), 1u) << c.name;
      EXPECT_EQ(out.boxes[0].text, kOlderListMessage) << c.name;
      EXPECT_EQ(server.Requests().size(), 2u) << c.name << ": nothing fetched after the signature";
      EXPECT_FALSE(LocalExists("a.txt")) << c.name;
    }
    EXPECT_FALSE(LocalExists("data.dat")) << c.name << ": not newer, so never written";
  }
}

TEST_F(SignedRunTest, WithoutAKeySignaturesAreIgnored) {
  // Undoes what SetUp configured, leaving the run without a key. The server is given no answer for
  // the signature, as none should be asked for.
  manifestKey_.clear();
  FaultServer server;
  const std::string manifest = ManifestXml(3, {file_});
  server.On("GET", "/files.xml", FaultResponse::Bytes(manifest));
  server.On("POST", "/download.php", FaultResponse::Bytes(file_.stream));
  EXPECT_EQ(Run(server.BaseUrl()).status, u"You may start the game");
  // The signature must not even be requested; a run that fetched it and ignored the result would
  // fail here.
  for (const auto& r : server.Requests()) EXPECT_NE(r.path, "/files.xml.sig");
}

}  // namespace
