#include "internal/harness/scripted.h"

#include "internal/platform/reveal/reveal.h"

namespace vantrell::harness {

base::Status Scripted::Queue(const json::Value& answer) {
  if (!answer.is_object()) return base::Fail("ответ диалога должен быть объектом");
  const json::Object& o = answer.get_object();
  const json::Value* path = o.if_contains("path");
  const json::Value* cancel = o.if_contains("cancel");
  std::optional<std::string> queued;
  if (path != nullptr && path->is_string() && cancel == nullptr) {
    queued = std::string(path->get_string());
  } else if (cancel != nullptr && cancel->is_bool() && cancel->get_bool() && path == nullptr) {
    queued.reset();
  } else {
    return base::Fail("ответ диалога: ожидается {\"path\": \"...\"} или {\"cancel\": true}");
  }
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(queued));
  return base::Ok();
}

namespace {

json::Array Texts(const std::vector<std::string>& texts) {
  json::Array a;
  for (const auto& t : texts) a.emplace_back(t);
  return a;
}

}  // namespace

json::Value Scripted::Recorded() const {
  std::lock_guard lock(mu_);
  json::Object o;
  o.emplace("links", Texts(links_));
  o.emplace("reveals", Texts(reveals_));
  o.emplace("dialogs", dialogs_);
  o.emplace("titles", Texts(titles_));
  o.emplace("clipboard", Texts(clipboard_));
  o.emplace("notifications", notifications_);
  return o;
}

void Scripted::RecordTitle(std::string_view text) {
  std::lock_guard lock(mu_);
  titles_.emplace_back(text);
}

void Scripted::RecordClipboard(std::string_view text) {
  std::lock_guard lock(mu_);
  clipboard_.emplace_back(text);
}

void Scripted::RecordNotification(std::string title, std::string body) {
  std::lock_guard lock(mu_);
  notifications_.push_back(json::Object{{"title", std::move(title)}, {"body", std::move(body)}});
}

base::Result<std::string> Scripted::Next(json::Object shown) {
  std::lock_guard lock(mu_);
  dialogs_.push_back(std::move(shown));
  if (answers_.empty()) return base::Fail("нет заготовленного ответа диалога");
  std::optional<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer.value_or("");
}

base::Result<std::string> Scripted::Open(const api::OpenDialog& dialog) {
  json::Object shown;
  shown.emplace("kind", dialog.kind == api::OpenDialog::Kind::kDirectory ? "directory" : "file");
  shown.emplace("title", dialog.title);
  shown.emplace("button", dialog.button);
  shown.emplace("start", dialog.start);
  return Next(std::move(shown));
}

base::Result<std::string> Scripted::Save(const api::SaveDialog& dialog) {
  json::Object shown;
  shown.emplace("kind", "save");
  shown.emplace("title", dialog.message);
  shown.emplace("fileName", dialog.file_name);
  return Next(std::move(shown));
}

base::Status Scripted::Open(std::string_view link) {
  std::lock_guard lock(mu_);
  links_.emplace_back(link);
  return base::Ok();
}

base::Status Scripted::Reveal(std::string_view path) {
  return platform::reveal::InFileManager(path, [this](const std::vector<std::string>& argv) {
    std::lock_guard lock(mu_);
    reveals_.push_back(argv.size() > 1 ? argv[1] : std::string());
    return base::Ok();
  });
}

}  // namespace vantrell::harness
