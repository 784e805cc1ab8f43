#include "internal/api/protocol.h"

namespace vantrell::api::protocol {

base::Result<Incoming> Parse(std::string_view text) {
  if (text.size() > kMaxMessage) return base::Fail("сообщение моста слишком длинное");
  VT_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  if (!v.is_object()) return base::Fail("сообщение моста должно быть объектом JSON");
  Incoming in;
  in.raw = std::move(v.get_object());
  const json::Value* t = in.raw.if_contains("t");
  if (t == nullptr || !t->is_string()) return base::Fail("в сообщении моста нет вида «t»");
  in.type = std::string(t->get_string());
  if (in.type == "call") {
    in.kind = Incoming::Kind::kCall;
  } else if (in.type == "cancel") {
    in.kind = Incoming::Kind::kCancel;
  } else if (in.type == "title") {
    in.kind = Incoming::Kind::kTitle;
  } else if (in.type == "clipboard") {
    in.kind = Incoming::Kind::kClipboard;
  } else {
    return in;
  }
  const json::Value* c = in.raw.if_contains("c");
  if (c == nullptr || !(c->is_string() || c->is_number())) {
    return base::Fail("в сообщении моста нет ключа вызова «c»");
  }
  in.key = *c;
  in.key_text = json::Write(*c, json::Indent::kNone);
  if (in.kind == Incoming::Kind::kCancel) return in;
  if (in.kind == Incoming::Kind::kTitle || in.kind == Incoming::Kind::kClipboard) {
    const json::Value* text = in.raw.if_contains("text");
    if (text == nullptr || !text->is_string()) {
      return base::Fail("в сообщении моста нет текста «text»");
    }
    in.text = std::string(text->get_string());
    return in;
  }
  const json::Value* m = in.raw.if_contains("m");
  if (m == nullptr || !(m->is_int64() || m->is_uint64())) {
    return base::Fail("в вызове нет номера метода «m»");
  }
  if (m->is_int64() ? !std::in_range<uint32_t>(m->get_int64())
                    : !std::in_range<uint32_t>(m->get_uint64())) {
    return base::Fail("номер метода «m» вне диапазона");
  }
  in.method = static_cast<uint32_t>(m->is_int64() ? m->get_int64() : m->get_uint64());
  json::Value* a = in.raw.if_contains("a");
  if (a != nullptr && !a->is_null()) {
    if (!a->is_array()) return base::Fail("аргументы вызова «a» должны быть списком");
    // Taken out of the message rather than copied: an argument can be a body of megabytes.
    in.args = std::move(a->get_array());
  }
  return in;
}

// The envelopes are written around the value, not built as objects holding a copy of it: a
// reply can be megabytes (the monitoring overview), and copying its tree cost more than
// writing it. The text is the same as writing the envelope object.
std::string Reply(const json::Value& key, const base::Result<json::Value>& result) {
  std::string out = R"({"t":"reply","c":)";
  json::WriteTo(out, key, json::Indent::kNone);
  if (result) {
    out += R"(,"ok":true,"result":)";
    json::WriteTo(out, *result, json::Indent::kNone);
  } else {
    out += R"(,"ok":false,"error":)";
    json::WriteString(out, result.error().Text());
  }
  out += '}';
  return out;
}

std::string Event(std::string_view name, const json::Value& data) {
  std::string out = R"({"t":"event","name":)";
  json::WriteString(out, name);
  out += R"(,"data":)";
  json::WriteTo(out, data, json::Indent::kNone);
  out += '}';
  return out;
}

}  // namespace vantrell::api::protocol
