/*
 * Exercises the stream from make_memory_stream: reads up to the end and past it, seeks relative to
 * the end and before the start, Stat's size, and the refusals, agility and reference counts.
 */
#include "shell/memory_stream_win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvex::win {
namespace {

LARGE_INTEGER offset(LONGLONG value) {
  LARGE_INTEGER out{};
  out.QuadPart = value;
  return out;
}

TEST(MemoryStream, ReadsItsBytesToTheEndAndSeeks) {
  ComPtr<IStream> stream = make_memory_stream({1, 2, 3, 4, 5});
  std::uint8_t buffer[4] = {};
  ULONG read = 0;
  EXPECT_EQ(stream->Read(buffer, 3, &read), S_OK);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(buffer[2], 3);
  // After three of the five bytes, two are left: 4 and 5 land in buffer[0] and buffer[1].
  EXPECT_EQ(stream->Read(buffer, 4, &read), S_FALSE);  // the end came first
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(buffer[1], 5);
  EXPECT_EQ(stream->Read(buffer, 4, &read), S_FALSE);
  EXPECT_EQ(read, 0u);

  ULARGE_INTEGER now{};
  EXPECT_EQ(stream->Seek(offset(-2), STREAM_SEEK_END, &now), S_OK);
  EXPECT_EQ(now.QuadPart, 3u);
  EXPECT_EQ(stream->Read(buffer, 1, &read), S_OK);
  EXPECT_EQ(buffer[0], 4);
  // Position -1 from the start is negative, so Seek refuses it.
  EXPECT_NE(stream->Seek(offset(-1), STREAM_SEEK_SET, &now), S_OK);

  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 5u);
}

TEST(MemoryStream, IsReadOnlyAgileAndCounted) {
  ComPtr<IStream> stream = make_memory_stream({7});
  ULONG written = 1;
  EXPECT_EQ(stream->Write("x", 1, &written), STG_E_ACCESSDENIED);
  EXPECT_EQ(written, 0u);
  ComPtr<IUnknown> agile;
  // A successful QueryInterface adds the reference held by `agile`.
  EXPECT_EQ(stream->QueryInterface(__uuidof(IAgileObject), reinterpret_cast<void**>(agile.put())),
            S_OK);
  ComPtr<IStream> clone;
  EXPECT_EQ(stream->Clone(clone.put()), E_NOTIMPL);
  EXPECT_FALSE(clone);
  EXPECT_EQ(stream->AddRef(), 3u);  // the owner, `agile`, and this one
  EXPECT_EQ(stream->Release(), 2u);
}

}  // namespace
}  // namespace quorvex::win
