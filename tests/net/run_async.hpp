#pragma once
// Runs a coroutine on a strand of the runtime and waits (bounded) for its result.

#include <future>
#include <optional>
#include <stdexcept>

#include "net/runtime.hpp"
#include "support/quic_server.hpp"

namespace ves::testing {

template <class T, class Fn>
T run_on(const ves::net::Strand& strand, Fn fn) {
  std::promise<T> p;
  auto fut = p.get_future();
  asio::co_spawn(strand, fn(), [&p](std::exception_ptr e, T v) {
    if (e) p.set_exception(e);
    else p.set_value(std::move(v));
  });
  if (fut.wait_for(kWaitBound) != std::future_status::ready) throw std::runtime_error("coroutine did not finish");
  return fut.get();
}

}  // namespace ves::testing
