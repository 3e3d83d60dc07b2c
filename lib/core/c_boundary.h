// The edge of the C interface: no C++ exception leaves an exported function.
//
// Every exported function whose work may throw (it allocates through C++:
// containers, strings, new; or calls a function that does) runs its body in
// volkra::guard. The others (sizes, the accessors, raw_clean,
// raw_valid_combo, the codecs, the names, the version, the diagnostics
// setting) do only arithmetic and C library calls, which never throw.
#pragma once

#include <cxxabi.h>

#include <cerrno>
#include <type_traits>

namespace volkra {

// Runs body, the body of an exported function, and gives its result. An
// exception that would leave it ends the call instead with errno ENOMEM,
// since every exception the library's code throws comes from a failed
// allocation (std::bad_alloc, or a container's std::length_error), and
// the result `failed`: -1, ENOMEM itself for a function whose result is an
// errno value, or a null pointer. What the body had changed stays as the
// failure left it, so bodies keep their records consistent at every step
// that may throw. A thread's cancellation, which unwinds as an exception,
// passes on.
template <typename Body>
auto guard(std::invoke_result_t<Body &> failed, Body &&body) -> std::invoke_result_t<Body &> {
  try {
    return body();
  } catch (abi::__forced_unwind &) {
    throw;
  } catch (...) {
    errno = ENOMEM;
    return failed;
  }
}

}  // namespace volkra
