// The 64 KiB buffers of body copies. They come from a small process-wide free list:
// allocating and freeing them per exchange makes the allocator hand the pages back and fault
// them in again.
#pragma once

#include <cstddef>
#include <memory>

namespace vantrell::proxy {

inline constexpr size_t kCopyBuffer = 64 * 1024;  // one body read

class CopyBuffer {
 public:
  CopyBuffer();
  ~CopyBuffer();
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  // kCopyBuffer bytes.
  char* get() { return data_.get(); }

 private:
  std::unique_ptr<char[]> data_;
};

}  // namespace vantrell::proxy
