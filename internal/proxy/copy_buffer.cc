#include "internal/proxy/copy_buffer.h"

#include <mutex>
#include <vector>

namespace vantrell::proxy {
namespace {

constexpr size_t kKept = 64;

struct FreeList {
  std::mutex mu;
  std::vector<std::unique_ptr<char[]>> free;
};

FreeList& List() {
  static FreeList* list = new FreeList;  // never destroyed: buffers may return at exit
  return *list;
}

std::unique_ptr<char[]> Take() {
  FreeList& l = List();
  {
    std::lock_guard lock(l.mu);
    if (!l.free.empty()) {
      auto b = std::move(l.free.back());
      l.free.pop_back();
      return b;
    }
  }
  return std::make_unique_for_overwrite<char[]>(kCopyBuffer);
}

void Give(std::unique_ptr<char[]> b) {
  FreeList& l = List();
  std::lock_guard lock(l.mu);
  if (l.free.size() < kKept) l.free.push_back(std::move(b));
}

}  // namespace

CopyBuffer::CopyBuffer() : data_(Take()) {}
CopyBuffer::~CopyBuffer() { Give(std::move(data_)); }

}  // namespace vantrell::proxy
