// Signed manifests: detached Ed25519 signatures of the exact bytes of
// files.xml, published beside it as files.xml.sig. A launcher stamped with
// the operator's public key accepts only a manifest that key signed.
//
// files.xml.sig holds one or more 64-byte signatures back to back: while a
// new manifest is swapped in it carries the new one's and the old one's, and
// during a key change it carries one per key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using ManifestKey = std::array<uint8_t, 32>;  // an Ed25519 public key
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kMaxSignatures = 8;

// The key's text form: 64 hexadecimal digits, either case.
[[nodiscard]] bool ParseManifestKey(std::string_view text, ManifestKey& key);
std::string ManifestKeyText(const ManifestKey& key);
// SHA-256 of the key, as 64 lower-case hexadecimal digits.
std::string ManifestKeyFingerprint(const ManifestKey& key);

// True when the signature file is well formed (1 to 8 signatures) and one
// of its signatures is `key`'s signature of exactly `manifest`.
[[nodiscard]] bool VerifyManifestSignature(const ManifestKey& key, std::string_view manifest, std::string_view signatures);

// How the signature of a list came out: whether it verified, or never
// arrived (an error status, a failed connection), which is a failed
// transfer, not a key problem.
enum class SignatureCheck { Verified, NotFetched, NotSigned };

// The box a manifest whose signature could not be fetched shows.
inline constexpr char16_t kSignatureNotFetchedMessage[] =
    u"The update list's signature (files.xml.sig) could not be fetched.";
// The box a refused manifest shows.
inline constexpr char16_t kNotSignedMessage[] = u"The update list is not signed by the expected key.";
// The box a signed manifest older than the last one applied shows: a replay
// of an old list would take every file back to that version.
inline constexpr char16_t kOlderListMessage[] = u"The update list is older than the one last applied.";
