// The back end the harness runs: the real runtime and every service that exists, started in
// the program's order, with the platform bridges replaced by scripted ones.
#pragma once

#include <memory>
#include <vector>

#include "internal/api/backend.h"
#include "internal/api/broadcaster.h"
#include "internal/api/dispatch.h"
#include "internal/api/file_saver.h"
#include "internal/api/protocol.h"
#include "internal/api/shell.h"
#include "internal/base/error.h"
#include "internal/harness/scripted.h"

namespace vantrell::harness {

class Backend {
 public:
  // Bootstraps the runtime in the process's environment (HOME and the XDG variables) with
  // the real update controller (keys from VANTRELL_HARNESS_FEED_KEYS, the address from
  // VANTRELL_UPDATE_FEED), recovers a pending update, and unless the previous build was
  // restarted creates the unconnected bridges, restores the last workspace and registers the
  // services.
  static base::Result<std::unique_ptr<Backend>> Start();
  ~Backend();

  // Connects the bridges: events go to `events`, dialogs and links to the scripts.
  void Attach(std::shared_ptr<api::EventSink> events);
  // The harness's own messages: "dialog" {"answer": ...} and "recorded".
  base::Result<base::json::Value> Control(const api::protocol::Incoming& in);
  const api::Dispatcher& dispatcher() const { return core_->dispatcher(); }
  const std::shared_ptr<api::BodyUploads>& uploads() const { return core_->uploads(); }
  app::Recovery recovery() const { return core_->recovery(); }
  app::Runtime& runtime() const { return core_->runtime(); }
  // Shuts the runtime down in order (once).
  base::Status Close();

 private:
  Backend();
  std::shared_ptr<Scripted> scripted_;
  api::DesktopBroadcaster broadcaster_;
  std::unique_ptr<api::DesktopShell> shell_;
  api::DesktopFileSaver saver_;
  std::unique_ptr<api::Backend> core_;
};

}  // namespace vantrell::harness
