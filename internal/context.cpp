/*
 * Makes a cancellation visible both to a flag test and to poll: cancel() sets canceled_, then
 * writes a byte to the pipe whose read end fd() hands out. sleep() polls that end. SignalCancel
 * routes SIGINT and SIGTERM to cancel() through a global pointer, which holds one context at a
 * time.
 */
#include "internal/context.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace sv {

Error canceledError() {
  static const Error e = makeError<CanceledError>();
  return e;
}

Context::Context() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}

Context::~Context() {
  for (int fd : pipe_)
    if (fd >= 0) close(fd);
}

void Context::cancel() noexcept {
  // Only the first call writes: the byte is never read back, so the pipe stays readable from then
  // on.
  if (canceled_.exchange(true, std::memory_order_acq_rel)) return;
  if (pipe_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = write(pipe_[1], &c, 1);
  }
}

Error Context::sleep(std::chrono::nanoseconds d) const {
  using namespace std::chrono;
  auto end = steady_clock::now() + d;
  for (;;) {
    if (canceled()) return canceledError();
    // Rounded up to a whole millisecond: 0.2 ms left becomes 1, where truncation would give 0 and
    // end the sleep early.
    auto left = duration_cast<milliseconds>(end - steady_clock::now() + 999us);
    if (left.count() <= 0) return {};
    pollfd p{fd(), POLLIN, 0};
    int r =
        poll(&p, fd() >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (r < 0 && errno != EINTR) return Error::make("poll failed");
  }
}

namespace {
std::atomic<Context*> gSignalCtx{nullptr};

extern "C" void onSignal(int) {
  if (auto c = gSignalCtx.load()) c->cancel();
}
}  // namespace

SignalCancel::SignalCancel(Context& ctx) {
  gSignalCtx.store(&ctx);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking call interrupted by Ctrl-C must return, so the command can see
  // that it was cancelled.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

SignalCancel::~SignalCancel() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  gSignalCtx.store(nullptr);
}

}  // namespace sv
