// Splitting a byte stream into lines with a bounded buffer, so that a huge or endless input
// costs a fixed amount of memory however it is shaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/byte_source.h"
#include "internal/error.h"

namespace sv {

class LineReader {
 public:
  // The buffer starts at initial bytes and grows, by doubling, up to max: a line counted with
  // its line ending may take max bytes, a last line without one max - 1.
  LineReader(ByteSource src, size_t initial, size_t max);

  // The next line without its line feed, and without a carriage return right before it (or
  // right at the end of the input). The view lasts until the next call. False at the end of
  // the input and on a failure; err() tells them apart.
  bool next(std::string_view& line);
  // The source's failure, or the line that outgrew the buffer; empty otherwise.
  const Error& err() const { return err_; }

 private:
  ByteSource src_;
  size_t max_;
  std::string buf_;
  size_t start_ = 0;  // first byte of the line being read
  size_t scan_ = 0;   // bytes before this hold no line feed
  size_t end_ = 0;    // end of the bytes read
  bool eof_ = false;
  Error err_;
};

}  // namespace sv
