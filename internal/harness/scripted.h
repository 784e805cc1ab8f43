// The platform bridges of the harness: dialogs that give queued answers, and a browser and a
// file manager that only record what they were asked to open.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/api/shell.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vantrell::harness {

namespace json = base::json;

class Scripted final : public api::Dialogs, public api::BrowserOpener {
 public:
  // Queues the answer of the next dialog: {"path": "..."} or {"cancel": true}.
  base::Status Queue(const json::Value& answer);
  // {"links": [...], "reveals": [...], "dialogs": [{"kind", ...}], "titles": [...],
  //  "clipboard": [...], "notifications": [{"title", "body"}]}
  json::Value Recorded() const;

  // A folder or file dialog: the next queued answer.
  base::Result<std::string> Open(const api::OpenDialog& dialog) override;
  base::Result<std::string> Save(const api::SaveDialog& dialog) override;
  // Records the link.
  base::Status Open(std::string_view link) override;
  // Checks the path as the file manager's reveal does and records the folder it would show.
  base::Status Reveal(std::string_view path);
  // The page's window title and clipboard writes, in the order they came.
  void RecordTitle(std::string_view text);
  void RecordClipboard(std::string_view text);
  // A desktop notification, as the system notifier would have shown it.
  void RecordNotification(std::string title, std::string body);

 private:
  base::Result<std::string> Next(json::Object shown);

  mutable std::mutex mu_;
  std::deque<std::optional<std::string>> answers_;  // nothing: cancel
  std::vector<std::string> links_;
  std::vector<std::string> reveals_;
  std::vector<std::string> titles_;
  std::vector<std::string> clipboard_;
  json::Array notifications_;
  json::Array dialogs_;
};

}  // namespace vantrell::harness
