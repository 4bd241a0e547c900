#include "internal/tabwriter.h"

#include <algorithm>

#include "internal/terminal_text.h"
#include "internal/utf8.h"

namespace sv {

TabWriter::TabWriter(std::ostream& out, int minwidth, int tabwidth, int padding, char padchar,
                     unsigned flags)
    : out_(out),
      minwidth_(static_cast<size_t>(std::max(minwidth, 0))),
      tabwidth_(static_cast<size_t>(std::max(tabwidth, 0))),
      padding_(static_cast<size_t>(std::max(padding, 0))),
      padchar_(padchar),
      flags_(flags) {
  reset();
}

void TabWriter::reset() {
  buf_.clear();
  widthPos_ = 0;
  cell_ = {};
  lines_.assign(1, {});
  widths_.clear();
}

void TabWriter::addText(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

size_t TabWriter::terminateCell() {
  // Escaped and counted only here, so a rune split across writes is still seen whole.
  if ((flags_ & kTerminalSafe) && hasTerminalControls(std::string_view(buf_).substr(widthPos_))) {
    std::string raw = buf_.substr(widthPos_);
    buf_.resize(widthPos_);
    appendTerminalSafe(buf_, raw);
    cell_.size = buf_.size() - widthPos_;
  }
  cell_.width += runeCount(std::string_view(buf_).substr(widthPos_));
  widthPos_ = buf_.size();
  auto& line = lines_.back();
  line.push_back(cell_);
  cell_ = {};
  return line.size();
}

void TabWriter::write(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char ch = text[i];
    if (ch != '\t' && ch != '\v' && ch != '\n' && ch != '\f') continue;
    addText(text.substr(start, i - start));
    start = i + 1;
    size_t ncells = terminateCell();
    if (ch == '\n' || ch == '\f') {
      lines_.emplace_back();
      // A line of one cell takes no part in any column, so nothing after it can change how
      // the lines before it are aligned.
      if (ch == '\f' || ncells == 1) flush();
    }
  }
  addText(text.substr(start));
}

void TabWriter::flush() {
  if (cell_.size > 0) terminateCell();
  format(0, 0, lines_.size());
  reset();
}

void TabWriter::writePadding(size_t textWidth, size_t cellWidth) {
  if (padchar_ == '\t') {
    if (tabwidth_ == 0) return;
    cellWidth = (cellWidth + tabwidth_ - 1) / tabwidth_ * tabwidth_;
    out_ << std::string((cellWidth - textWidth + tabwidth_ - 1) / tabwidth_, '\t');
    return;
  }
  out_ << std::string(cellWidth - textWidth, padchar_);
}

// Writes lines [line0, line1) with the column widths known so far; pos is where line0's
// text starts in buf_. Returns where line1's text starts.
size_t TabWriter::writeLines(size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; i++) {
    const auto& line = lines_[i];
    for (size_t j = 0; j < line.size(); j++) {
      const Cell& c = line[j];
      if (c.size > 0) {
        out_.write(buf_.data() + pos, static_cast<std::streamsize>(c.size));
        pos += c.size;
      }
      if (j < widths_.size()) writePadding(c.width, widths_[j]);
    }
    if (i + 1 == lines_.size()) {
      // The last line has no newline: write what is left of it.
      out_.write(buf_.data() + pos, static_cast<std::streamsize>(cell_.size));
      pos += cell_.size;
    } else {
      out_ << '\n';
    }
  }
  return pos;
}

// Formats lines [line0, line1), all of which have cells in the columns before widths_.size().
// Each run of lines with a cell in the next column gets that column's width, and the run is
// formatted recursively for the columns after it.
size_t TabWriter::format(size_t pos, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t cur = line0; cur < line1; cur++) {
    // The last cell of a line belongs to no column.
    if (column + 1 >= lines_[cur].size()) continue;
    pos = writeLines(pos, line0, cur);
    line0 = cur;
    size_t width = minwidth_;
    for (; cur < line1 && column + 1 < lines_[cur].size(); cur++)
      width = std::max(width, lines_[cur][column].width + padding_);
    widths_.push_back(width);
    pos = format(pos, line0, cur);
    widths_.pop_back();
    line0 = cur;  // the line at cur has no cell in this column, so the loop may skip it
  }
  return writeLines(pos, line0, line1);
}

}  // namespace sv
