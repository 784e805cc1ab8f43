// Captured bodies and their media types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrell::domain::traffic {

// Where a captured body is kept: "empty", "inline" or "file".
using Storage = std::string;
inline constexpr std::string_view kStorageEmpty = "empty";
inline constexpr std::string_view kStorageInline = "inline";
inline constexpr std::string_view kStorageFile = "file";

// Media kind of a body: "empty", "image", "json", "html", "xml", "form", "text", "binary".
using Kind = std::string;
inline constexpr std::string_view kKindEmpty = "empty";
inline constexpr std::string_view kKindImage = "image";
inline constexpr std::string_view kKindJson = "json";
inline constexpr std::string_view kKindHtml = "html";
inline constexpr std::string_view kKindXml = "xml";
inline constexpr std::string_view kKindForm = "form";
inline constexpr std::string_view kKindText = "text";
inline constexpr std::string_view kKindBinary = "binary";

// The kinds whose bytes are text worth indexing and showing.
bool IsTextualKind(std::string_view kind);

struct MediaType {
  // Lower-case "type/subtype" without parameters, or the whole trimmed lower-case content
  // type when it does not parse.
  std::string essence;
  // The "charset" parameter as given; empty when absent.
  std::string charset;
  Kind kind = std::string(kKindEmpty);

  friend bool operator==(const MediaType&, const MediaType&) = default;
};

// How many leading bytes of a body the media-type detection looks at.
inline constexpr size_t kSniffLength = 512;

// Detects the media type from a content type and a sample of at most the first
// kSniffLength bytes of the (decoded) body. `sample_cut` tells that the body goes on past
// the sample: a multi-byte character split by the cut at the sample's end is then ignored
// instead of making the sample invalid UTF-8.
MediaType DetectMediaType(std::string_view content_type, std::string_view sample,
                          bool sample_cut = false);
// DetectMediaType on the first kSniffLength bytes of `body`, cutting it as needed.
MediaType DetectBodyMediaType(std::string_view content_type, std::string_view body);

// The essence and charset of a content type, as DetectMediaType reads them.
struct ContentType {
  bool parsed = false;  // false: the text is not a valid media type
  std::string essence;
  std::string charset;
};
ContentType ParseContentType(std::string_view content_type);

// Whether `text` is exactly one JSON value (RFC 8259 syntax, surrounding JSON white space
// allowed). Numbers are not range-checked; nesting depth is unlimited.
bool IsJsonValue(std::string_view text);

// The captured form of one HTTP body.
struct Body {
  int64_t size = 0;  // bytes seen on the wire, before any decoding, kept or not
  MediaType media_type;
  Storage storage = std::string(kStorageEmpty);
  std::string inline_bytes;  // the kept head, decoded when its content coding was undone
  std::string ref;           // body file name when storage is "file"
  // Why `inline_bytes` holds raw bytes although the body names a content coding (damaged
  // data, an unknown or stacked coding); empty when decoded or when there was nothing to undo.
  std::string undecoded;

  bool IsEmpty() const { return size == 0; }
  bool IsTextual() const { return IsTextualKind(media_type.kind); }

  friend bool operator==(const Body&, const Body&) = default;
};

}  // namespace vantrell::domain::traffic
