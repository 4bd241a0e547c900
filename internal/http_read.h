// Reading one HTTP/1.1 answer from a stream: apart from the client's connections, so that the
// reader can also be driven from bytes alone.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "internal/ascii.h"
#include "internal/http_client.h"

namespace sv {

// The completion token of the client's steps: a failure comes back in ec, not as an exception.
inline auto asErrorCode(boost::system::error_code& ec) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, ec);
}

// Beast's response parser, except that a header field too long for the message to hold (its
// name or value past 65,533 bytes) fails the read with header_limit: Beast's own parser throws
// there, from inside a completion handler, where no catch of the client's could take it.
template <class Body>
class ResponseParser : public boost::beast::http::response_parser<Body> {
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::system::error_code& ec) override {
    constexpr size_t most = std::numeric_limits<std::uint16_t>::max() - 2;
    if (nameText.size() > most || value.size() > most) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    this->get().insert(name, nameText, value);
  }
};

struct ResponseRead {
  boost::system::error_code ec;
  bool capped = false;     // the body went past maxBody; the rest is still unread
  bool keepAlive = false;  // the connection may carry another request
};

// Reads the answer to a request (a HEAD request's has no body) into out: the status, the
// headers sorted by name, and at most maxBody bytes of the body. Bytes read past the answer
// stay in buf for the next one. Nothing the connection sends makes it throw.
template <class Stream>
boost::asio::awaitable<ResponseRead> readResponse(Stream& s, boost::beast::flat_buffer& buf,
                                                  bool head, size_t maxBody, HttpResponse& out) {
  namespace http = boost::beast::http;
  ResponseRead r;
  ResponseParser<http::buffer_body> p;
  p.header_limit(1 << 20);
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
  if (head) p.skip(true);
  co_await http::async_read_header(s, buf, p, asErrorCode(r.ec));
  if (r.ec) co_return r;
  char chunk[64 << 10];
  while (!p.is_done()) {
    p.get().body().data = chunk;
    p.get().body().size = sizeof chunk;
    co_await http::async_read(s, buf, p, asErrorCode(r.ec));
    if (r.ec == http::error::need_buffer) r.ec = {};
    if (r.ec == boost::asio::ssl::error::stream_truncated) {
      // A body that runs to the end of the connection, closed without a TLS goodbye.
      r.ec = {};
      p.put_eof(r.ec);
    }
    if (r.ec) co_return r;
    const size_t n = sizeof chunk - p.get().body().size;
    const size_t room = maxBody - out.body.size();
    out.body.append(chunk, std::min(n, room));
    if (n > room) {
      r.capped = true;
      break;
    }
  }
  const auto& res = p.get();
  out.status = res.result_int();
  for (const auto& f : res) out.headers.emplace_back(f.name_string(), f.value());
  std::stable_sort(out.headers.begin(), out.headers.end(),
                   [](const auto& a, const auto& b) { return lessFoldASCII(a.first, b.first); });
  out.truncated = r.capped;
  r.keepAlive = res.keep_alive();
  co_return r;
}

}  // namespace sv
