// The C++ runtime's failure paths in the Windows executable (MinGW's libstdc++).
//
// The program uses no exceptions (errors are values), but the library's containers,
// operator new and terminate handler reach code that throws or describes exceptions,
// and linking that brings the exception classes, copy-on-write strings and the
// demangler into a downloaded program: about 80 KB. Each failure that would throw
// here is a broken precondition or an exhausted heap, from which the setup cannot go
// on anyway, so each ends the process through the program's one fatal path.
// Defining the symbols ourselves keeps the linker from pulling the library's copies;
// a definition missing from this file shows as a duplicate-symbol error at link time.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "os/os.h"

namespace {

[[noreturn]] void fail(const char* what) {
  quorvex::native_os().fatal(what);
  std::abort();  // not reached: g++ does not carry [[noreturn]] through the virtual call
}

}  // namespace

namespace __gnu_cxx {

void __verbose_terminate_handler();
void __verbose_terminate_handler() { fail("terminate called"); }

}  // namespace __gnu_cxx

// What libstdc++'s headers call where the standard says "throws".
namespace std {

void __throw_bad_alloc() { fail("out of memory"); }
void __throw_bad_array_new_length() { fail("out of memory"); }
void __throw_length_error(const char*) { fail("container too large"); }
void __throw_logic_error(const char*) { fail("logic error"); }
void __throw_out_of_range(const char*) { fail("out of range"); }
void __throw_out_of_range_fmt(const char*, ...) { fail("out of range"); }
void __throw_invalid_argument(const char*) { fail("invalid argument"); }
void __throw_bad_function_call() { fail("empty function called"); }

}  // namespace std

// Replacement allocation functions (allowed by the standard): the library's own end
// in an exception on failure.
void* operator new(std::size_t size) {
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) fail("out of memory");
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
