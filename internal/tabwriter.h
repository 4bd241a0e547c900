// Aligns tab-terminated cells into columns. A column is a run of adjacent lines that all have
// a cell in it; it is as wide as its widest cell plus the padding. Widths count runes. The
// text after a line's last tab is written as it is. A line without tabs, a form feed and
// flush() end the current block of lines.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TabWriter {
 public:
  // Cell text is shown with its terminal controls escaped (see terminalSafe); widths count
  // the escaped text.
  static constexpr unsigned kTerminalSafe = 1;

  // Cells are at least minwidth wide and padded by padding padchars; with padchar '\t' the
  // padding is tabs, each counted as reaching the next multiple of tabwidth.
  explicit TabWriter(std::ostream& out, int minwidth = 0, int tabwidth = 8, int padding = 2,
                     char padchar = ' ', unsigned flags = 0);

  // Buffers text; '\t' and '\v' end a cell, '\n' and '\f' end a line.
  void write(std::string_view text);
  // Writes out everything buffered, a last line without a newline included.
  void flush();

 private:
  struct Cell {
    size_t size = 0;   // bytes
    size_t width = 0;  // runes
  };

  void addText(std::string_view text);
  size_t terminateCell();
  void reset();
  size_t format(size_t pos, size_t line0, size_t line1);
  size_t writeLines(size_t pos, size_t line0, size_t line1);
  void writePadding(size_t textWidth, size_t cellWidth);

  std::ostream& out_;
  size_t minwidth_;
  size_t tabwidth_;
  size_t padding_;
  char padchar_;
  unsigned flags_;
  std::string buf_;      // text of all buffered cells, without separators
  size_t widthPos_ = 0;  // buf_ position up to which cell_.width is counted
  Cell cell_;            // the cell being written
  std::vector<std::vector<Cell>> lines_;
  std::vector<size_t> widths_;  // column widths while formatting
};

}  // namespace sv
