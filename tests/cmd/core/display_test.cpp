/*
 * Table-driven checks for the functions that turn machine states, operation types, byte counts,
 * durations and times into the text shown to users. The rows pair an input with the exact string
 * expected, so a change of wording, rounding or spacing fails here. Tests that print clock times
 * share the LocalTime fixture, which fixes the local zone, and where the current time matters they
 * pass it in as an argument, so the results do not depend on the machine or the day they run.
 */
#include "cmd/skelvane/core/display.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "cmd/skelvane/sandbox/metadata.h"
#include "cmd/skelvane/sandbox/sandbox.h"
#include "cmd/skelvane/snapshot/snapshot.h"
#include "tests/cmd/fixed_zone.h"

namespace skelvane {
namespace {

struct TextCase {
  std::string in;
  std::string want;
};

// Most labels are the word with its first letter raised, but "suspending", "suspended" and "error"
// have labels of their own. Unlisted words get the same first-letter treatment and nothing more:
// "migrating_now" keeps its underscore, and an empty state stays empty.
TEST(StateLabel, KnownAndUnknownWords) {
  const TextCase cases[] = {
      {"creating", "Creating"},
      {"starting", "Starting"},
      {"running", "Running"},
      {"stopping", "Stopping"},
      {"stopped", "Stopped"},
      {"suspending", "Pausing"},
      {"suspended", "Paused"},
      {"resuming", "Resuming"},
      {"deleting", "Deleting"},
      {"deleted", "Deleted"},
      {"error", "Failed"},
      {"archived", "Archived"},
      {"", ""},
      {"Running", "Running"},
      {"x", "X"},
      {"migrating_now", "Migrating_now"},
  };
  for (const auto& c : cases) EXPECT_EQ(stateLabel(c.in), c.want) << c.in;
}

// The word is taken from the label, not the raw state, so "suspended" goes through "Paused" to
// "paused". "ARCHIVED" shows that the whole label is lower-cased, not just its first letter.
TEST(StateWord, LowerCasedLabel) {
  const TextCase cases[] = {
      {"suspended", "paused"},   {"error", "failed"},      {"running", "running"},
      {"suspending", "pausing"}, {"ARCHIVED", "archived"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stateWord(c.in), c.want) << c.in;
}

// Known operation types get an "-ing" form. A type outside that table falls back to the state
// label, which is why "migrate" is merely capitalised and "error" comes out as "Failed".
TEST(OpVerb, TableThenStateLabel) {
  const TextCase cases[] = {
      {"stop", "Stopping"},   {"start", "Starting"},  {"create", "Creating"},
      {"delete", "Deleting"}, {"resume", "Resuming"}, {"suspend", "Pausing"},
      {"migrate", "Migrate"}, {"error", "Failed"},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(opVerb(c.in), c.want) << c.in;
}

struct BytesCase {
  int64_t bytes;
  std::string want;
};

// The raw byte count picks the form before any rounding, so 10737418239 and 10737418240 print
// differently though they are one byte apart. Zero is a case of its own: one byte gives "0.0 GiB"
// but none gives "0 GiB". The 12.5 row guards the rounding mode, as rounding half to even would
// give 12 instead of 13.
TEST(GB, OneDecimalBelowTenWholeAbove) {
  const BytesCase cases[] = {
      {0, "0 GiB"},
      {1, "0.0 GiB"},
      {2684354560, "2.5 GiB"},
      {10200547328, "9.5 GiB"},
      {10737418239, "10.0 GiB"},  // just under 10 GiB still takes the decimal form
      {10737418240, "10 GiB"},
      {13421772800, "13 GiB"},  // 12.5 rounds away from zero
      {13421772799, "12 GiB"},
      {12884901888, "12 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(gb(c.bytes), c.want) << c.bytes;
}

// Rounding never moves a value up to the next unit: 1048575 / 1024 is 1023 in integers, so it
// stays in KiB and prints as "1024.0 KiB". One byte more gives 1024 and moves on to MiB. Negative
// counts stay in plain bytes, and the largest int64_t needs the EiB unit.
TEST(FormatBytes, UnitFromTheIntegerQuotient) {
  const BytesCase cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {-5000, "-5000 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {1572864, "1.5 MiB"},
      {2147483648, "2.0 GiB"},
      {1099511627776, "1.0 TiB"},
      {1125899906842624, "1.0 PiB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.want) << c.bytes;
}

// Memory is given in units of 1/1024 GB and rounded to one decimal, then a ".0" is dropped: 1100 /
// 1024 is 1.07, shown as "1.1", while 8192 gives "8". The third number is shown only when above
// zero, so -1 and 0 both leave it out. The fourth never shows, as the row with 10 proves.
TEST(SizeText, MemoryInGBWithoutTrailingZero) {
  struct Case {
    skelvaneapi::MachineSpec spec;
    std::string want;
  };
  const Case cases[] = {
      {{4, 8192, 0, 0}, "4 vCPU · 8 GB"},
      {{4, 8192, 20, 10}, "4 vCPU · 8 GB · 20 GB"},
      {{1, 1536, 0, 0}, "1 vCPU · 1.5 GB"},
      {{2, 1000, -1, 0}, "2 vCPU · 1 GB"},  // 0.98 rounds to 1.0
      {{2, 1100, 0, 0}, "2 vCPU · 1.1 GB"},
      {{0, 0, 0, 0}, "0 vCPU · 0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(sizeText(c.spec), c.want) << c.want;
}

struct DurationCase {
  int64_t seconds;
  std::string full, shortened;
};

// The short form drops zero units from the end only, so 3601 keeps its middle "0m". It must drop
// whole units, not matching characters: cutting "0s" from "30m0s" leaves "30m", and cutting "0m"
// from that as well would leave "3". Hours do not roll over into days, and zero still prints "0s".
TEST(Durations, FullAndShortened) {
  const DurationCase cases[] = {
      {0, "0s", "0s"},
      {45, "45s", "45s"},
      {60, "1m0s", "1m"},
      {90, "1m30s", "1m30s"},
      {300, "5m0s", "5m"},
      {1798, "29m58s", "29m58s"},
      {1800, "30m0s", "30m"},
      {3600, "1h0m0s", "1h"},
      {3601, "1h0m1s", "1h0m1s"},
      {5400, "1h30m0s", "1h30m"},
      {86399, "23h59m59s", "23h59m59s"},
      {360000, "100h0m0s", "100h"},
      {-300, "-5m0s", "-5m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(durationText(c.seconds), c.full) << c.seconds;
    EXPECT_EQ(shortDuration(c.seconds), c.shortened) << c.seconds;
  }
}

// A note appears from 80% of the limit, and the "full" wording needs usage strictly above it:
// exactly 10 GiB of 10 is still "100% used". A limit of zero or less gives no note, whatever is
// stored.
TEST(StorageNote, ThresholdsAndLimits) {
  constexpr int64_t GiB = 1073741824;
  // The amounts are rounded, so one byte over the limit still reads "10 GiB of 10 GiB"; only the
  // wording tells it from the 100% case.
  const std::string full =
      "Storage is full (10 GiB of 10 GiB). New sandboxes and snapshots are refused until you "
      "delete snapshots or sandboxes you no longer need. Usage is updated hourly.";
  auto used = [](const std::string& pct, const std::string& amounts) {
    return "Storage is " + pct + "% used (" + amounts +
           "). At the limit, new sandboxes and snapshots are refused; delete snapshots or "
           "sandboxes you no longer need to free space.";
  };
  struct Case {
    int64_t stored, limitGiB;
    std::string want;
  };
  // In the last row the limit is 2^40 GiB, or 2^70 bytes. The stored amount is just under 2^63,
  // about 1/128 of that, so no note is due.
  const Case cases[] = {
      {10 * GiB, 10, used("100", "10 GiB of 10 GiB")},
      {10 * GiB + 1, 10, full},
      {8 * GiB, 10, used("80", "8.0 GiB of 10 GiB")},
      {8 * GiB - 1, 10, ""},
      {79 * GiB / 10, 10, ""},
      {9 * GiB + GiB / 2, 10, used("95", "9.5 GiB of 10 GiB")},
      {GiB, 1, used("100", "1.0 GiB of 1.0 GiB")},
      {std::numeric_limits<int64_t>::max(), 0, ""},
      {std::numeric_limits<int64_t>::max(), -1, ""},
      {0, 10, ""},
      // A limit whose byte count does not fit 64 bits.
      {std::numeric_limits<int64_t>::max(), int64_t{1} << 40, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storageNote(c.stored, c.limitGiB), c.want) << c.stored << " of " << c.limitGiB;
  }
}

// The parse result is dereferenced without a check, so pass only valid RFC 3339 literals.
sv::Time at(std::string_view rfc3339) {
  return *sv::parseRFC3339(rfc3339);
}

// Local times nine hours east of UTC, so a local day differs from the UTC day.
class LocalTime : public ::testing::Test {
  // POSIX zone strings count hours west of UTC as positive, so "JST-9" is nine hours ahead.
  testing::FixedZone zone_{"JST-9"};
};

// Both times are compared by their local calendar date. On the same day only the clock time is
// shown, in the same year the month and day are added, and in another year the date with its year
// replaces the clock time. For example, 14:00Z and 16:00Z on 8 June are 23:00 on the 8th and 01:00
// on the 9th, so the date is needed.
TEST_F(LocalTime, ShortTimeTodayThisYearOtherYear) {
  struct Case {
    std::string t, now, want;
  };
  const Case cases[] = {
      // 01:00 local on 9 June; the UTC dates of both differ from the local ones.
      {"2026-06-08T16:00:00Z", "2026-06-08T23:00:00Z", "01:00"},
      {"2026-06-09T00:05:00+09:00", "2026-06-09T23:59:00+09:00", "00:05"},
      // Same UTC day, but another local day.
      {"2026-06-08T14:00:00Z", "2026-06-08T16:00:00Z", "Jun 8 23:00"},
      {"2026-03-07T00:05:00Z", "2026-06-08T16:00:00Z", "Mar 7 09:05"},
      // Last year's 31 December, seen on New Year's morning.
      {"2025-12-31T22:00:00+09:00", "2026-01-01T03:00:00+09:00", "Dec 31 2025"},
      {"2027-01-02T12:00:00Z", "2026-06-08T16:00:00Z", "Jan 2 2027"},
      // The same day of the year in another year is another day.
      {"2025-06-09T10:00:00+09:00", "2026-06-09T10:00:00+09:00", "Jun 9 2025"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortTime(at(c.t), at(c.now)), c.want) << c.t << " at " << c.now;
  }
  EXPECT_EQ(shortTime(sv::Time{}, at("2026-06-08T16:00:00Z")), "");
}

// The year and clock time are both always shown, in the local zone whatever offset the input had:
// 13:45:59.9-04:00 is 17:45:59.9Z, or 02:45 the next day here. Seconds are cut off, not rounded up
// to 02:46.
TEST_F(LocalTime, LongTime) {
  EXPECT_EQ(longTime(at("2025-03-07T00:05:00Z")), "Mar 7 2025 09:05");
  EXPECT_EQ(longTime(at("2025-12-31T15:30:00Z")), "Jan 1 2026 00:30");
  EXPECT_EQ(longTime(at("2025-10-20T13:45:59.9-04:00")), "Oct 21 2025 02:45");
  EXPECT_EQ(longTime(sv::Time{}), "");
}

// The suffix depends on the raw state being exactly "running". "Running" gets the same label but
// no suffix, and states such as "suspended" are not marked, even with Ready false.
TEST(MachineState, NotReadyOnlyWhenRunning) {
  struct Case {
    std::string state;
    bool ready;
    std::string want;
  };
  const Case cases[] = {
      {"running", false, "Running (not ready)"},
      {"running", true, "Running"},
      {"suspended", false, "Paused"},
      {"starting", false, "Starting"},
      {"Running", false, "Running"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    skelvaneapi::Machine m;
    m.State = c.state;
    m.Runtime.Ready = c.ready;
    EXPECT_EQ(machineState(m), c.want) << c.state << " " << c.ready;
  }
}

// The clock reads 19:13:20 local time.
const char* const kDisplayNow = "2026-06-09T10:13:20Z";

// The time left is rounded to whole seconds with halves going up, and a result of zero or less
// reads as "now": 0.4s left is "now", 0.5s is "1s", 1.499999999s is "1s" and 1.5s is "2s". Only
// the exact word "kill" announces deletion; "KILL" and an empty value read as a pause. The due
// time follows the shortTime forms, so a deadline on another day carries its date.
TEST_F(LocalTime, TimeoutText) {
  struct Case {
    std::optional<std::string> timeoutAt;
    std::string onTimeout, want;
  };
  const Case cases[] = {
      {std::nullopt, "kill", "none"},
      {"2026-06-09T10:12:20Z", "kill", "is deleted now (due 19:12)"},
      {"2026-06-09T10:13:20Z", "pause", "pauses now (due 19:13)"},
      {"2026-06-09T10:13:20.4Z", "", "pauses now (due 19:13)"},
      {"2026-06-09T10:13:19.5Z", "", "pauses now (due 19:13)"},
      {"2026-06-09T10:13:19.4Z", "", "pauses now (due 19:13)"},
      {"2026-06-09T10:13:20.5Z", "", "pauses in 1s (at 19:13)"},
      {"2026-06-09T10:13:21.5Z", "kill", "is deleted in 2s (at 19:13)"},
      {"2026-06-09T10:13:21.499999999Z", "kill", "is deleted in 1s (at 19:13)"},
      {"2026-06-09T10:43:18Z", "KILL", "pauses in 29m58s (at 19:43)"},
      {"2026-06-10T06:13:20Z", "pause", "pauses in 20h0m0s (at Jun 10 15:13)"},
      {"2027-06-09T10:13:20Z", "pause", "pauses in 8760h0m0s (at Jun 9 2027)"},
  };
  for (const auto& c : cases) {
    skelvaneapi::Machine m;
    if (c.timeoutAt) m.TimeoutAt = at(*c.timeoutAt);
    m.OnTimeout = c.onTimeout;
    EXPECT_EQ(timeoutText(m, at(kDisplayNow)), c.want) << c.timeoutAt.value_or("none");
  }
}

// An unset delay means "off", even when a pause time is present, whereas a delay of zero is a real
// setting and prints "after 0s idle".
TEST_F(LocalTime, AutoSuspendText) {
  struct Case {
    std::optional<int64_t> after;
    std::optional<std::string> pausedAt;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "off"},
      {std::nullopt, "2026-06-09T09:00:00Z", "off"},
      {1800, std::nullopt, "after 30m idle"},
      {0, std::nullopt, "after 0s idle"},
      {90, std::nullopt, "after 1m30s idle"},
      {5400, "2026-06-09T09:00:00Z", "after 1h30m idle (paused for idleness at 18:00)"},
      {3600, "2026-06-01T09:00:00Z", "after 1h idle (paused for idleness at Jun 1 18:00)"},
  };
  for (const auto& c : cases) {
    skelvaneapi::Machine m;
    m.AutoSuspendAfterSeconds = c.after;
    if (c.pausedAt) m.AutoSuspendedAt = at(*c.pausedAt);
    EXPECT_EQ(autoSuspendText(m, at(kDisplayNow)), c.want) << c.want;
  }
}

}  // namespace
}  // namespace skelvane
