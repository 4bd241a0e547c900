/*
 * Turns state words, sizes, times and durations from the service into the text people read in
 * tables, progress lines and warnings. The functions keep no state between calls and build on one
 * another: operation verbs fall back to state labels, storage warnings use the GiB sizes, and the
 * machine table combines state, template and time. Clock times are shown in the local time zone,
 * so the same instant can read differently on two machines.
 */
#include "cmd/skelvane/core/display.h"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "internal/ascii.h"
#include "internal/localtime.h"
#include "internal/numfmt.h"

namespace skelvane {
namespace {

constexpr double kGiB = 1073741824.0;
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// g GiB as gb writes a non-zero size.
std::string gibText(double g) {
  // The branch looks at the unrounded value, so 9.96 is written "10.0 GiB" while 10 is written "10
  // GiB".
  if (g < 10) return sv::formatFixed(g, 1) + " GiB";
  return sv::formatFixed(sv::roundHalfAway(g), 0) + " GiB";
}

const char* monthName(const sv::LocalTime& l) {
  // Months count from 1, so March (3) reads index 2. The remainder keeps the index inside the
  // table whatever the month holds.
  return kMonths[static_cast<size_t>(l.month - 1) % kMonths.size()];
}

}  // namespace

std::string stateLabel(std::string_view state) {
  static const std::unordered_map<std::string_view, const char*> labels = {
      {"creating", "Creating"}, {"starting", "Starting"}, {"running", "Running"},
      {"stopping", "Stopping"}, {"stopped", "Stopped"},   {"suspending", "Pausing"},
      {"suspended", "Paused"},  {"resuming", "Resuming"}, {"deleting", "Deleting"},
      {"deleted", "Deleted"},   {"error", "Failed"},
  };
  if (auto it = labels.find(state); it != labels.end()) return it->second;
  return sv::upperFirstASCII(state);
}

std::string stateWord(std::string_view state) {
  return sv::lowerASCII(stateLabel(state));
}

std::string opVerb(std::string_view type) {
  static const std::unordered_map<std::string_view, const char*> verbs = {
      {"stop", "Stopping"},   {"start", "Starting"},  {"create", "Creating"},
      {"delete", "Deleting"}, {"resume", "Resuming"}, {"suspend", "Pausing"},
  };
  // A type without a verb here goes through stateLabel, so at worst it appears with its first
  // letter upper-cased.
  if (auto it = verbs.find(type); it != verbs.end()) return it->second;
  return stateLabel(type);
}

std::string machineState(const skelvaneapi::Machine& m) {
  std::string out = stateLabel(m.State);
  if (m.State == "running" && !m.Runtime.Ready) out += " (not ready)";
  return out;
}

std::string templateName(const skelvaneapi::Machine& m) {
  return m.Template.ID;
}

std::string gb(int64_t bytes) {
  if (bytes == 0) return "0 GiB";
  return gibText(static_cast<double>(bytes) / kGiB);
}

std::string gbOfGiB(int64_t gib) {
  return gib == 0 ? "0 GiB" : gibText(static_cast<double>(gib));
}

std::string sizeText(const skelvaneapi::MachineSpec& spec) {
  // One decimal is kept only when it says something: 1536 MiB gives "1.5", while 8192 MiB gives
  // "8.0", which is cut to "8".
  std::string mem = sv::formatFixed(static_cast<double>(spec.MemMiB) / 1024, 1);
  if (mem.ends_with(".0")) mem.resize(mem.size() - 2);
  std::string out = fmt::format("{} vCPU · {} GB", spec.VCPUs, mem);
  if (spec.DiskGiB > 0) out += fmt::format(" · {} GB", spec.DiskGiB);
  return out;
}

std::string shortTime(const sv::Time& t, const sv::Time& now) {
  if (t.isZero()) return "";
  const sv::LocalTime l = sv::localTime(t);
  const sv::LocalTime today = sv::localTime(now);
  // Compares calendar days rather than elapsed time: at 00:10, a time twenty minutes earlier
  // already shows its date.
  if (l.year == today.year && l.month == today.month && l.day == today.day) {
    return fmt::format("{:02}:{:02}", l.hour, l.minute);
  }
  if (l.year == today.year) {
    return fmt::format("{} {} {:02}:{:02}", monthName(l), l.day, l.hour, l.minute);
  }
  return fmt::format("{} {} {}", monthName(l), l.day, l.year);
}

std::string longTime(const sv::Time& t) {
  if (t.isZero()) return "";
  const sv::LocalTime l = sv::localTime(t);
  return fmt::format("{} {} {:04} {:02}:{:02}", monthName(l), l.day, l.year, l.hour, l.minute);
}

std::string localDate(const sv::Time& t) {
  const sv::LocalTime l = sv::localTime(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", l.year, l.month, l.day);
}

std::string localMinute(const sv::Time& t) {
  const sv::LocalTime l = sv::localTime(t);
  return fmt::format("{} {:02d}:{:02d}", localDate(t), l.hour, l.minute);
}

std::string localRFC3339(const sv::Time& t) {
  // Rebuilds the instant with zero nanoseconds, which leaves whole seconds, and with the offset in
  // force at t itself rather than now, which matters across a clock change.
  return sv::formatRFC3339(sv::Time::unix(t.sec, 0, sv::localTime(t).offset));
}

int64_t roundedSecondsBetween(const sv::Time& a, const sv::Time& b) {
  int64_t sec = a.sec - b.sec;
  int64_t nsec = int64_t{a.nsec} - b.nsec;
  // Borrows a second when the nanoseconds go negative: 5.2 s - 3.7 s starts as 2 s and
  // -500,000,000 ns and becomes 1 s and 500,000,000 ns, which rounds to 2.
  if (nsec < 0) nsec += 1000000000, --sec;
  // Now sec + nsec/1e9 with nsec in [0, 1e9): a half rounds up when positive, down when negative.
  if (sec >= 0) return nsec >= 500000000 ? sec + 1 : sec;
  // For negative results sec is the floor, so -1.5 is held as -2 and 500,000,000 ns. The strict
  // comparison keeps that half at -2, while -1.4 (-2 and 600,000,000 ns) becomes -1.
  return nsec > 500000000 ? sec + 1 : sec;
}

std::string durationText(int64_t seconds) {
  // Magnitudes are taken unsigned so that the most negative count has one too.
  std::string sign = seconds < 0 ? "-" : "";
  const uint64_t s = seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : seconds;
  if (s < 60) return fmt::format("{}{}s", sign, s);
  if (s < 3600) return fmt::format("{}{}m{}s", sign, s / 60, s % 60);
  // For 3725 seconds this gives 1 hour, 62 % 60 = 2 minutes and 5 seconds: "1h2m5s".
  return fmt::format("{}{}h{}m{}s", sign, s / 3600, s / 60 % 60, s % 60);
}

std::string shortDuration(int64_t seconds) {
  std::string out = durationText(seconds);
  // The order matters: "1h0m0s" first loses "0s" and only then ends in "h0m", which leaves "1h".
  // Testing for the unit letter before the zero keeps "1m30s" whole, and a plain "0s" stays too.
  if (out.ends_with("m0s")) out.resize(out.size() - 2);
  if (out.ends_with("h0m")) out.resize(out.size() - 2);
  return out;
}

std::string storageNote(int64_t storedBytes, int64_t limitGiB) {
  if (limitGiB <= 0) return "";
  // In 128 bits: the limit in bytes and the 80 % test overflow 64 bits for large limits.
  const __int128 stored = storedBytes;
  const __int128 limit = static_cast<__int128>(limitGiB) * 1073741824;
  const std::string amounts = gb(storedBytes) + " of " + gbOfGiB(limitGiB);
  // Strictly above the limit: usage exactly at the limit falls through to the next test and reads
  // as 100% used.
  if (stored > limit) {
    return "Storage is full (" + amounts +
           "). New sandboxes and snapshots are refused until you delete snapshots or sandboxes "
           "you no longer need. Usage is updated hourly.";
  }
  // Whole-number form of the 80 % test, free of rounding: with a 10 GiB limit it first holds at
  // exactly 8 GiB. The percentage shown is cut, not rounded, so 99.9 reads 99.
  if (10 * stored >= 8 * limit) {
    return fmt::format(
        "Storage is {}% used ({}). At the limit, new sandboxes and snapshots are refused; delete "
        "snapshots or sandboxes you no longer need to free space.",
        static_cast<int64_t>(stored * 100 / limit), amounts);
  }
  return "";
}

std::string formatBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // The unit is fixed by the integer quotient, so 1,048,575 bytes stay KiB ("1024.0 KiB").
  int64_t div = 1024;
  int exp = 0;
  // Each step moves up one unit: 5 MiB starts with q = 5120, takes one step to q = 5 and picks
  // "M". The largest int64_t takes five steps and ends at "E", so the index stays inside the
  // letters and div does not overflow.
  for (int64_t q = bytes / 1024; q >= 1024; q /= 1024) {
    div *= 1024;
    ++exp;
  }
  return sv::formatFixed(static_cast<double>(bytes) / static_cast<double>(div), 1) + " " +
         "KMGTPE"[exp] + "iB";
}

void writeMachineTable(std::ostream& out, const std::vector<skelvaneapi::Machine>& machines,
                       const sv::Time& now) {
  tableWriter tw(out);
  tw.write("NAME\tSTATE\tTEMPLATE\tCREATED\n");
  for (const skelvaneapi::Machine& m : machines) {
    tw.row("{}\t{}\t{}\t{}\n", m.Name, machineState(m), templateName(m),
           shortTime(m.CreatedAt, now));
  }
  tw.flush();
}

}  // namespace skelvane
