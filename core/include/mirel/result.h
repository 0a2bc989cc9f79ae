#pragma once
// Expected failures travel as values: Result<T, E> holds either a T or an E.
#include <tl/expected.hpp>

namespace mirel {

template <class T, class E>
using Result = tl::expected<T, E>;

template <class E>
[[nodiscard]] tl::unexpected<std::decay_t<E>> fail(E&& error) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace mirel
