// The Windows program's decoder is built without Brotli's 122,784-byte static
// dictionary, most of the program's size had it been carried whole. The build finds
// the bytes of it that the packed pages' streams read (tools/brotli_dictionary_
// subset.c, which proves that they suffice: some two thousand, in some three hundred
// ranges) and this file hands the decoder a dictionary that holds just those: the rest
// stays zero, in heap memory that the program image does not carry.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bridge/brotli_dictionary.h"
#include "os/mutex.h"

// The reference decoder's entry for a dictionary supplied at run time (it is built
// with BROTLI_EXTERNAL_DICTIONARY_DATA). The first non-null pointer it is given stays.
extern "C" void BrotliSetDictionaryData(const std::uint8_t* data);

namespace quorvex {
namespace {

#include "brotli_dictionary_subset.inc"

// One number of kDictionaryRanges (LEB128), from `at`, which it moves past it.
std::size_t read_number(const std::uint8_t*& at) {
  std::size_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const std::uint8_t byte = *at++;
    value |= std::size_t{byte & 127u} << shift;
    if (byte < 128) return value;
  }
}

Mutex g_mutex;
bool g_ready = false;  // guarded by g_mutex

}  // namespace

void prepare_brotli_dictionary() {
  MutexLock lock(g_mutex);
  if (g_ready) return;
  // Never freed: the decoder reads it for as long as the process runs. A zeroed static
  // array would be carried in the image: MinGW places zeroed objects that have a
  // section of their own (-fdata-sections) in .data, not .bss.
  auto* dictionary = new std::uint8_t[kDictionarySize]();
  const std::uint8_t* bytes = kDictionaryBytes;
  std::size_t offset = 0;
  for (const std::uint8_t* at = kDictionaryRanges;
       at < kDictionaryRanges + kDictionaryRangesSize;) {
    offset += read_number(at);  // the distance from the range before
    const std::size_t length = read_number(at);
    std::memcpy(dictionary + offset, bytes, length);
    bytes += length;
    offset += length;
  }
  BrotliSetDictionaryData(dictionary);
  g_ready = true;
}

}  // namespace quorvex
