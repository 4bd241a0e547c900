// Any bytes as the answer on a connection, read as the HTTP client reads one. The first byte
// says whether the request was a HEAD and how many bytes each read of the connection gets,
// the second the body limit. The reader ends with an error code or an answer and never
// throws (an exception there would escape the client's I/O loop); a body keeps to the limit
// and is exactly the limit when cut; headers come sorted by name; and the bytes give the same
// answer, or a failure, whether read whole or in small pieces.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/ascii.h"
#include "internal/http_read.h"

namespace {

struct Outcome {
  sv::ResponseRead read;
  sv::HttpResponse answer;

  bool operator==(const Outcome& o) const {
    return read.ec == o.read.ec && read.capped == o.read.capped &&
           read.keepAlive == o.read.keepAlive && answer.status == o.answer.status &&
           answer.headers == o.answer.headers && answer.body == o.answer.body &&
           answer.truncated == o.answer.truncated;
  }
};

Outcome readFromBytes(std::string_view bytes, bool head, size_t maxBody, size_t readSize) {
  boost::asio::io_context io;
  boost::beast::test::stream conn(io, bytes);
  conn.read_size(readSize);
  conn.close_remote();  // the bytes are all there is
  boost::beast::flat_buffer buf;
  Outcome o;
  auto reading = [&]() -> boost::asio::awaitable<void> {
    o.read = co_await sv::readResponse(conn, buf, head, maxBody, o.answer);
  };
  boost::asio::co_spawn(io, reading(), [](std::exception_ptr e) {
    if (e) fuzz::fail("the reader throws nothing");
  });
  // What a completion handler throws comes out here.
  try {
    io.run();
  } catch (const std::exception& e) {
    fuzz::fail("the reader throws nothing", e.what());
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool head = data[0] & 1;
  const size_t maxBody = data[1];
  const std::string_view bytes = fuzz::text(data + 2, size - 2);
  // 1 byte to 64 KiB, but a long answer in no more than 64 pieces, which keeps the run fast.
  const size_t piece = std::max(size_t{1} << (data[0] >> 1) % 17, bytes.size() / 64);

  const Outcome whole = readFromBytes(bytes, head, maxBody, bytes.size() + 1);
  if (!whole.read.ec) {
    const sv::HttpResponse& a = whole.answer;
    fuzz::require(a.body.size() <= maxBody, "the body keeps to the limit", a.body);
    fuzz::require(a.truncated == whole.read.capped, "a cut body is marked truncated");
    fuzz::require(!a.truncated || a.body.size() == maxBody, "a cut body is the limit long", a.body);
    fuzz::require(!head || a.body.empty(), "the answer to a HEAD has no body", a.body);
    for (size_t i = 1; i < a.headers.size(); ++i) {
      fuzz::require(!sv::lessFoldASCII(a.headers[i].first, a.headers[i - 1].first),
                    "headers come sorted by name", a.headers[i].first);
    }
  }
  // Where a malformed answer is noticed, and so which error names it, may depend on the cuts.
  const Outcome pieces = readFromBytes(bytes, head, maxBody, piece);
  if (whole.read.ec) {
    fuzz::require(pieces.read.ec.failed(), "an answer that fails whole fails in pieces",
                  pieces.read.ec.message());
  } else {
    fuzz::require(pieces == whole, "the answer is the same however the connection cuts it",
                  pieces.read.ec.message());
  }
  return 0;
}
