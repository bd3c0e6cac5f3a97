/*
 * Implements the read-only stream behind make_memory_stream. Read and Seek move one shared
 * position under a mutex, while the bytes never change after construction, so Stat reads their
 * size without locking. Writing, resizing, region locks, copying and cloning are refused; Commit
 * and Revert succeed and do nothing.
 */
#include "shell/memory_stream_win.h"

#include <algorithm>
#include <utility>

#include "os/mutex.h"

namespace quorvex::win {
namespace {

class MemoryStream final : public ComObject<IStream> {
 public:
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // ---- ISequentialStream -----------------------------------------------------------
  HRESULT STDMETHODCALLTYPE Read(void* out, ULONG size, ULONG* read) override {
    if (out == nullptr) return STG_E_INVALIDPOINTER;
    MutexLock lock(mutex_);
    // After Seek the position may lie past the end, so it is clamped before subtracting; otherwise
    // the unsigned difference would wrap. With 5 bytes at position 3, a request for 4 copies 2 and
    // returns S_FALSE.
    const std::size_t left = bytes_.size() - std::min(position_, bytes_.size());
    const ULONG count = static_cast<ULONG>(std::min<std::size_t>(size, left));
    if (count != 0) std::copy_n(bytes_.data() + position_, count, static_cast<std::uint8_t*>(out));
    position_ += count;
    if (read != nullptr) *read = count;
    return count == size ? S_OK : S_FALSE;  // S_FALSE: the end came first
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
    // Zeroed before refusing, so callers that read the count see nothing written.
    if (written != nullptr) *written = 0;
    return STG_E_ACCESSDENIED;
  }

  // ---- IStream -------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    MutexLock lock(mutex_);
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(bytes_.size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    // A negative result is refused and leaves the position unchanged; from the end of 5 bytes, -2
    // gives position 3.
    const LONGLONG target = base + move.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::size_t>(target);  // past the end is allowed; reads give 0
    if (now != nullptr) now->QuadPart = static_cast<ULONGLONG>(position_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }  // nothing to commit
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_.size();
    stat->grfMode = STGM_READ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    // The out pointer is cleared even on refusal, so callers never see a stale interface.
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

 protected:
  // IAgileObject: no apartment owns this object, so callers on any thread may use it
  // directly instead of through a proxy to the UI thread.
  bool answers(REFIID iid) const override {
    // IStream builds on ISequentialStream, so both identifiers lead to this one object.
    return iid == __uuidof(ISequentialStream) || iid == __uuidof(IStream) ||
           iid == __uuidof(IAgileObject);
  }

 private:
  const std::vector<std::uint8_t> bytes_;
  Mutex mutex_;               // one reader at a time
  std::size_t position_ = 0;  // guarded by mutex_
};

}  // namespace

ComPtr<IStream> make_memory_stream(std::vector<std::uint8_t> bytes) {
  return ComPtr<IStream>(new MemoryStream(std::move(bytes)));
}

}  // namespace quorvex::win
