// Streaming capture of one HTTP body: the head in memory, a longer body spilled into a body
// file through a Spool, the rest counted and dropped. Capture never fails the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/domain/traffic/body.h"

namespace vantrell::platform::capture {

inline constexpr int64_t kDefaultInlineLimit = 262144;
inline constexpr int64_t kDefaultStoredLimit = 52428800;
// The decoded inline copy of a wholly kept body may grow to this (or the inline limit when
// larger).
inline constexpr int64_t kDecodedInlineLimit = 8388608;
// What Expect reserves at most: the room of one body copy, never more than the bytes an
// announced length alone makes the capture hold.
inline constexpr int64_t kExpectReserve = 65536;

// A writable body file made by a Spool.
class SpoolFile {
 public:
  virtual ~SpoolFile() = default;
  // Writes all of `data` or fails.
  virtual base::Status Write(std::string_view data) = 0;
  virtual base::Status Close() = 0;
};

// Where body files are made.
class Spool {
 public:
  virtual ~Spool() = default;
  virtual base::Result<std::unique_ptr<SpoolFile>> Create(std::string_view name) = 0;
  // Deletes the file; reports nothing.
  virtual void Remove(std::string_view name) = 0;
};

// The body file name of one side of an exchange: the ID, "." and "request" or "response".
std::string FileName(std::string_view exchange_id, std::string_view part);

struct Options {
  std::string name;              // body file to spill to; empty: never spill
  int64_t inline_limit = 0;      // bytes kept in memory; below 1 becomes 262144
  int64_t stored_limit = 0;      // bytes written to the file at most, head included;
                                 // below the inline limit becomes 52428800
  std::shared_ptr<Spool> spool;  // none: never spill
};

// The capture of one body in progress. Not safe for concurrent use: one task writes and
// then calls Result.
class Body {
 public:
  Body(Body&&) = default;
  Body& operator=(Body&&) = default;
  ~Body();

  // Always takes the whole of `data` (the count returned is its size).
  size_t Write(std::string_view data);
  // A body expected to be `bytes` long: as much of it as the room of one body copy (and the
  // inline limit) is reserved in memory, and Room may then offer that much.
  void Expect(int64_t bytes);
  // Room for up to `n` more bytes of an expected body at the end of the kept head, while it
  // is kept in memory (none once it spilled, ended or reached its expected length): a
  // reader fills it in place of its own buffer and then takes what it read with Commit,
  // which saves the copy of a Write. Until Commit, the room is not part of the body; the
  // next call of any other kind drops it.
  std::span<char> Room(size_t n);
  // Takes the first `n` bytes of the room last given (at most its size) as written.
  void Commit(size_t n);
  int64_t Size() const { return size_; }
  // Fewer bytes kept than seen, or the decoded inline copy of a whole body was cut.
  bool Truncated() const;
  // Finishes the capture (called once, when the body has ended); later writes are ignored
  // and a second call gives an empty body.
  domain::traffic::Body Result(std::string_view content_type, std::string_view content_encoding);

  const Options& options() const { return options_; }

 private:
  friend Body New(Options options);
  explicit Body(Options options) : options_(std::move(options)) {}

  bool Spill();
  void Store(std::string_view data);
  void Abandon();
  // Drops a room given and not committed.
  void DropRoom();

  Options options_;
  std::string head_;
  int64_t size_ = 0;
  std::unique_ptr<SpoolFile> file_;
  bool in_file_ = false;  // the spill file was closed cleanly
  int64_t written_ = 0;
  bool unusable_ = false;
  bool finished_ = false;
  bool overflow_ = false;
  int64_t head_kept_ = 0;  // the head's length when Result was called
  int64_t expected_ = 0;   // the length announced by Expect; 0: none
  size_t room_ = 0;        // bytes at the end of head_ given by Room, not yet committed
};

// A fresh capture with the defaults applied.
Body New(Options options);

}  // namespace vantrell::platform::capture
