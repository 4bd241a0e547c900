// How the human-readable views write states, operations, sizes, durations and times.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/tabwriter.h"
#include "internal/terminal_text.h"
#include "internal/time.h"
#include "pkg/skelvaneapi/machines.h"

namespace skelvane {

// The aligned writer of every table and block of labelled lines. Names and messages in the
// cells come from the service or the command line, so their control characters are shown
// escaped rather than acted on by the terminal.
class tableWriter : public sv::TabWriter {
 public:
  explicit tableWriter(std::ostream& out) : sv::TabWriter(out, 0, 8, 2, ' ', kTerminalSafe) {}

  // Writes cells from a format whose tabs and line feeds are the table's own; each text
  // argument goes in through cellSafe, so a value with a tab or a line feed stays one cell
  // of one row.
  template <typename... T>
  void row(fmt::format_string<T...> format, T&&... args) {
    const auto cells = std::make_tuple(cellArg(std::forward<T>(args))...);
    write(std::apply(
        [&](const auto&... c) {
          return fmt::vformat(fmt::string_view(format), fmt::make_format_args(c...));
        },
        cells));
  }

 private:
  template <typename T>
  static auto cellArg(T&& value) {
    if constexpr (std::is_convertible_v<T, std::string_view>) {
      return sv::cellSafe(std::string_view(value));
    } else {
      return std::decay_t<T>(std::forward<T>(value));
    }
  }
};

// Writes a line for people built from outside text (names, IDs, URLs, messages) with its
// control characters escaped.
template <typename... T>
void printSafe(std::ostream& out, fmt::format_string<T...> format, T&&... args) {
  std::string text = fmt::format(format, std::forward<T>(args)...);
  if (sv::hasTerminalControls(text)) text = sv::terminalSafe(text);
  out << text;
}

// The label a state word is shown as ("suspended" is "Paused"); an unknown word with its first
// byte upper-cased.
std::string stateLabel(std::string_view state);
// stateLabel, lower-cased ("paused", "failed").
std::string stateWord(std::string_view state);
// The verb that opens the progress line of an operation of this type.
std::string opVerb(std::string_view type);

// stateLabel of the sandbox's state; a running sandbox whose guest is not up yet is
// "Running (not ready)".
std::string machineState(const skelvaneapi::Machine& m);
// The ID of the template the sandbox was built from.
std::string templateName(const skelvaneapi::Machine& m);

// Bytes as GiB: one decimal below 10 GiB, whole numbers above ("0 GiB", "2.5 GiB", "12 GiB").
std::string gb(int64_t bytes);
// gb of a size given in GiB, without converting it to bytes (which could overflow).
std::string gbOfGiB(int64_t gib);
// "4 vCPU · 8 GB", with " · 20 GB" for a data disk.
std::string sizeText(const skelvaneapi::MachineSpec& spec);

// The time of day when t is today, the date and time this year, else the date with the year;
// empty for the zero time. Both in the local time zone.
std::string shortTime(const sv::Time& t, const sv::Time& now);
// "Mar 7 2025 09:05" in the local time zone; empty for the zero time.
std::string longTime(const sv::Time& t);
// "2025-03-07" and "2025-03-07 14:05" in the local time zone.
std::string localDate(const sv::Time& t);
std::string localMinute(const sv::Time& t);
// RFC 3339 to the second in the local time zone's offset ("Z" for UTC).
std::string localRFC3339(const sv::Time& t);

// a - b in whole seconds, halves rounded away from zero.
int64_t roundedSecondsBetween(const sv::Time& a, const sv::Time& b);
// Whole seconds as "45s", "5m0s", "1h0m0s".
std::string durationText(int64_t seconds);
// durationText without trailing zero units: "30m", "1h", "1h30m" (but "1m30s", "1h0m1s").
std::string shortDuration(int64_t seconds);

// A warning when stored bytes reach 80 % of the limit (in GiB) or pass it; else empty.
std::string storageNote(int64_t storedBytes, int64_t limitGiB);
// Bytes with a binary unit: "512 B", "1.5 KiB", "2.0 GiB".
std::string formatBytes(int64_t bytes);
// The NAME, STATE, TEMPLATE, CREATED table; creation times are shown against now.
void writeMachineTable(std::ostream& out, const std::vector<skelvaneapi::Machine>& machines,
                       const sv::Time& now);

}  // namespace skelvane
