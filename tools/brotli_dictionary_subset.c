/* brotli_dictionary_subset OUT.inc DIR...
 *
 * Finds which parts of Brotli's static dictionary (RFC 7932, appendix A: 122,784
 * bytes, the largest part of a small program that decodes Brotli) the streams in the
 * given folders (every file in each is one stream) read, and writes them as a C++
 * include: the dictionary's size, the ranges that are read and their bytes. A program that decodes only these streams can fill a zeroed
 * dictionary with them and hand that to the decoder instead of carrying it whole.
 *
 * How: every stream is decoded once with the whole dictionary. Then, block by block,
 * one block is blanked and every stream decoded again; a block is kept when any
 * output changes (the dictionary holds no zero bytes, so a read of a blanked byte
 * always shows). Within the kept blocks the same is done byte by byte: a stream reads
 * words of a few bytes here and there, and a block of 64 carries mostly bytes it
 * never reads. Last, all unkept bytes are blanked together and every stream must
 * still decode to its reference output, or the tool fails.
 *
 * The include holds the kept ranges as pairs of numbers (LEB128: seven bits a byte,
 * low bits first, the high bit set on all but the last byte): each range's distance
 * from the end of the one before (the first: from the start) and its length; then
 * the kept bytes, range by range.
 *
 * Built for the build host from the reference decoder's sources, twice over: the
 * decoder with BROTLI_EXTERNAL_DICTIONARY_DATA (so the tool chooses the bytes it
 * reads), and the dictionary itself compiled a second time under other names
 * (QUORVEX_FULL_DICTIONARY), which gives the tool the real bytes.
 * Exit code: 0 on success, 1 on any failure (with a message on stderr). */
#include <brotli/decode.h>
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/dictionary.h"

/* The real dictionary, from the second copy of dictionary.c. */
const BrotliDictionary* quorvex_full_dictionary(void);

enum { kBlock = 64, kMaxOutput = 1 << 22 };

typedef struct {
  uint8_t* data;
  size_t size;
  uint8_t* reference;
  size_t reference_size;
} Stream;

static uint8_t* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  uint8_t* data = NULL;
  size_t used = 0;
  size_t capacity = 0;
  for (;;) {
    if (used == capacity) {
      capacity = capacity ? capacity * 2 : 65536;
      uint8_t* grown = realloc(data, capacity);
      if (grown == NULL) break;
      data = grown;
    }
    const size_t got = fread(data + used, 1, capacity - used, file);
    if (got == 0) break;
    used += got;
  }
  fclose(file);
  *size = used;
  return data;
}

/* Decodes `stream` with the dictionary as it is now; 1 when the output equals the
 * reference (or, with no reference yet, records it). */
static int decodes_to_reference(Stream* stream, uint8_t* scratch) {
  size_t size = kMaxOutput;
  if (BrotliDecoderDecompress(stream->size, stream->data, &size, scratch) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return 0;
  }
  if (stream->reference == NULL) {
    stream->reference = malloc(size ? size : 1);
    if (stream->reference == NULL) return 0;
    memcpy(stream->reference, scratch, size);
    stream->reference_size = size;
    return 1;
  }
  return size == stream->reference_size && memcmp(scratch, stream->reference, size) == 0;
}

static int all_decode(Stream* streams, int count, uint8_t* scratch) {
  for (int i = 0; i < count; ++i) {
    if (!decodes_to_reference(&streams[i], scratch)) return 0;
  }
  return 1;
}

enum { kMaxStreams = 4096 };

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUT.inc DIR...\n", argv[0]);
    return 1;
  }
  const BrotliDictionary* full = quorvex_full_dictionary();
  const size_t size = full->data_size;
  uint8_t* dictionary = malloc(size);
  uint8_t* scratch = malloc(kMaxOutput);
  char* kept = calloc(size / kBlock + 1, 1);
  Stream* streams = calloc(kMaxStreams, sizeof *streams);
  if (dictionary == NULL || scratch == NULL || kept == NULL || streams == NULL) return 1;
  memcpy(dictionary, full->data, size);
  BrotliSetDictionaryData(dictionary);

  int count = 0;
  for (int arg = 2; arg < argc; ++arg) {
    DIR* dir = opendir(argv[arg]);
    if (dir == NULL) {
      fprintf(stderr, "brotli_dictionary_subset: cannot list %s\n", argv[arg]);
      return 1;
    }
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
      if (entry->d_name[0] == '.') continue;
      char path[4096];
      snprintf(path, sizeof path, "%s/%s", argv[arg], entry->d_name);
      if (count == kMaxStreams) break;
      Stream* stream = &streams[count++];
      stream->data = read_file(path, &stream->size);
      if (stream->data == NULL || !decodes_to_reference(stream, scratch)) {
        fprintf(stderr, "brotli_dictionary_subset: %s does not decode\n", path);
        return 1;
      }
    }
    closedir(dir);
  }
  for (size_t offset = 0; offset < size; offset += kBlock) {
    const size_t length = offset + kBlock <= size ? kBlock : size - offset;
    memset(dictionary + offset, 0, length);
    kept[offset / kBlock] = !all_decode(streams, count, scratch);
    memcpy(dictionary + offset, full->data + offset, length);
  }
  for (size_t offset = 0; offset < size; offset += kBlock) {
    const size_t length = offset + kBlock <= size ? kBlock : size - offset;
    if (!kept[offset / kBlock]) memset(dictionary + offset, 0, length);
  }
  char* kept_byte = calloc(size, 1);
  if (kept_byte == NULL) return 1;
  for (size_t offset = 0; offset < size; ++offset) {
    if (!kept[offset / kBlock]) continue;
    dictionary[offset] = 0;
    kept_byte[offset] = !all_decode(streams, count, scratch);
    if (kept_byte[offset]) dictionary[offset] = full->data[offset];
  }
  if (!all_decode(streams, count, scratch)) {
    fprintf(stderr, "brotli_dictionary_subset: the kept bytes do not suffice\n");
    return 1;
  }

  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 1;
  fprintf(out, "// Generated by tools/brotli_dictionary_subset.c from %d stream(s). Do not edit.\n",
          count);
  fprintf(out, "inline constexpr std::size_t kDictionarySize = %zu;\n", size);
  fprintf(out, "inline constexpr std::uint8_t kDictionaryRanges[] = {");
  size_t numbers = 0;
  size_t kept_bytes = 0;
  for (size_t offset = 0, previous_end = 0; offset < size;) {
    if (!kept_byte[offset]) {
      ++offset;
      continue;
    }
    size_t end = offset;
    while (end < size && kept_byte[end]) ++end;
    const size_t pair[2] = {offset - previous_end, end - offset};
    for (int i = 0; i < 2; ++i) {
      size_t value = pair[i];
      do {
        const unsigned byte = (unsigned)(value & 127) | (value >= 128 ? 128u : 0u);
        fprintf(out, "%s0x%02x,", numbers++ % 16 == 0 ? "\n    " : "", byte);
        value >>= 7;
      } while (value != 0);
    }
    kept_bytes += end - offset;
    previous_end = offset = end;
  }
  fprintf(out, "%s\n};\ninline constexpr std::size_t kDictionaryRangesSize = %zu;\n",
          numbers ? "" : "0", numbers);
  fprintf(out, "inline constexpr std::uint8_t kDictionaryBytes[] = {");
  size_t written = 0;
  for (size_t offset = 0; offset < size; ++offset) {
    if (!kept_byte[offset]) continue;
    fprintf(out, "%s0x%02x,", written % 16 == 0 ? "\n    " : "", full->data[offset]);
    ++written;
  }
  fprintf(out, "%s\n};\n", written ? "" : "0");
  return fclose(out) == 0 && written == kept_bytes ? 0 : 1;
}
