/*
 * Compares the size and speed texts with fixed strings, mostly at values next to a change of unit
 * or of rounding.
 */
#include "Units/DownloaderThread/transfer/progress_texts.h"

#include <gtest/gtest.h>

#include <clocale>

#include "platform/strings.h"

namespace {

// Each number picks its own unit, and exactly 1000000000 still reads as MB. The share is not held
// at 100%. In the case of 100000000000000000 bytes, multiplying by 100 first would pass the 64-bit
// range.
TEST(DownloadSizeText, UnitsAndThresholds) {
  struct Case {
    int64_t received, total;
    const char16_t* text;
  } cases[] = {
      {12345678, 150000000, u"12 MB of 150 MB (8%)"},
      {1000000000, 2000000000, u"1000 MB of 2.0 GB (50%)"},
      {1000000001, 2000000000, u"1.0 GB of 2.0 GB (50%)"},
      {0, 1000000000, u"0 MB of 1000 MB (0%)"},
      {999, 999, u"0 MB of 0 MB (100%)"},
      {1500000, 1000000, u"2 MB of 1 MB (150%)"},
      {5, 0, u"0 MB of 0 MB (0%)"},  // nothing announced: no share
      // Totals at the 64-bit limit (sizes near 2^63 saturate): nothing reads
      // as negative.
      {100000000000000000, INT64_MAX, u"100000000.0 GB of 9223372036.9 GB (1%)"},
      {INT64_MAX, INT64_MAX, u"9223372036.9 GB of 9223372036.9 GB (100%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadSizeText(c.received, c.total), c.text) << c.received;
}

TEST(ManifestSizeText, OneDecimal) {
  EXPECT_EQ(ManifestSizeText(1234567, 5000000), u"1.2 MB of 5.0 MB");
  EXPECT_EQ(ManifestSizeText(0, 0), u"0.0 MB of 0.0 MB");
}

// The unit is chosen before rounding: 999.6 is below 1000, so it stays in B/s and reads "1000
// B/s".
TEST(SpeedText, Thresholds) {
  struct Case {
    double speed;
    const char16_t* text;
  } cases[] = {
      {0, u"0 B/s"},         {999.4, u"999 B/s"},     {999.6, u"1000 B/s"},   {1000, u"1 KB/s"},
      {999999, u"1000 KB/s"}, {1000000, u"1.0 MB/s"}, {12345678, u"12.3 MB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeedText(c.speed), c.text) << c.speed;
}

// GTK sets the process locale from the environment; the texts keep the
// C locale's decimal point whatever it is.
TEST(SpeedText, IgnoresTheProcessLocale) {
  // Copied into a string, because a later setlocale call may overwrite the text the pointer leads
  // to.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // A failed setlocale changes nothing, so the skip has no locale to put back.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(SpeedText(1500000), u"1.5 MB/s");
  EXPECT_EQ(ManifestSizeText(1234567, 5000000), u"1.2 MB of 5.0 MB");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
