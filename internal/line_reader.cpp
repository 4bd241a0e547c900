/*
 * Cuts a pulled byte stream into lines held in one reusable buffer. next() searches the unread
 * bytes for a line feed and, finding none, makes room and reads more. Errors and the end of input
 * are remembered across calls.
 */
#include "internal/line_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace sv {

LineReader::LineReader(ByteSource src, size_t initial, size_t max)
    : src_(std::move(src)), max_(max), buf_(std::max<size_t>(1, std::min(initial, max)), '\0') {}

bool LineReader::next(std::string_view& line) {
  auto deliver = [&](size_t end, size_t after) {
    line = std::string_view(buf_).substr(start_, end - start_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start_ = scan_ = after;
    return true;
  };
  for (;;) {
    if (err_) return false;
    if (const void* nl = std::memchr(buf_.data() + scan_, '\n', end_ - scan_)) {
      const size_t at = static_cast<const char*>(nl) - buf_.data();
      return deliver(at, at + 1);
    }
    scan_ = end_;
    if (eof_) return start_ < end_ && deliver(end_, end_);
    // Moving the unfinished line to the front frees space before growth is considered, and
    // overwrites the bytes earlier views pointed to.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      scan_ = end_;
      start_ = 0;
    }
    // Here start_ is 0, so a full buffer is one unfinished line.
    if (end_ == buf_.size()) {
      if (buf_.size() >= max_) {
        err_ = Error::make(fmt::format("line exceeds {} bytes", max_));
        return false;
      }
      buf_.resize(std::min(buf_.size() * 2, max_));
    }
    auto got = src_(buf_.data() + end_, buf_.size() - end_);
    if (!got) {
      err_ = got.error();
      return false;
    }
    if (*got == 0) {
      eof_ = true;
    } else {
      end_ += *got;
    }
  }
}

}  // namespace sv
