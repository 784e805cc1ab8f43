#include "internal/desktop/dbus_notifications.h"

#include <gio/gio.h>

#include <string>

#include "internal/desktop/run.h"

namespace vantrell::desktop {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallLimitMs = 10000;

base::Error FromGError(GError* err) {
  base::Error e = base::Error::New(err != nullptr ? err->message : "неизвестная ошибка D-Bus");
  if (err != nullptr) g_error_free(err);
  return e;
}

class DbusNotifications final : public NotificationService {
 public:
  DbusNotifications() : cancel_(g_cancellable_new()) {}
  ~DbusNotifications() override {
    if (bus_ != nullptr) g_object_unref(bus_);
    g_object_unref(cancel_);
  }

  base::Status Start() override {
    GError* err = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel_, &err);
    if (bus_ == nullptr) return base::Fail(FromGError(err));
    VT_ASSIGN_OR_RETURN(GVariant * info, Call("GetServerInformation", nullptr, "(ssss)"));
    g_variant_unref(info);
    return base::Ok();
  }

  base::Result<bool> RequestPermission() override { return true; }

  bool BodyMarkup() override {
    auto caps = Call("GetCapabilities", nullptr, "(as)");
    if (!caps) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(*caps, "(as)", &iter);
    bool markup = false;
    const char* cap = nullptr;
    while (g_variant_iter_next(iter, "&s", &cap)) {
      if (std::string_view(cap) == "body-markup") markup = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(*caps);
    return markup;
  }

  base::Status Send(const std::string& title, const std::string& body) override {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The icon by its name in the icon theme and the desktop entry that the installation
    // puts in the menu, so the desktop shows and groups them as the program's.
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopId));
    GVariant* args = g_variant_new("(susssasa{sv}i)", kAppName, 0u, kDesktopId, title.c_str(),
                                   body.c_str(), &actions, &hints, -1);
    VT_ASSIGN_OR_RETURN(GVariant * id, Call("Notify", args, "(u)"));
    g_variant_unref(id);
    return base::Ok();
  }

  void Cancel() override { g_cancellable_cancel(cancel_); }

 private:
  base::Result<GVariant*> Call(const char* method, GVariant* args, const char* reply) {
    if (bus_ == nullptr) return base::Fail("нет соединения с сеансовой шиной");
    GError* err = nullptr;
    GVariant* out =
        g_dbus_connection_call_sync(bus_, kName, kPath, kName, method, args, G_VARIANT_TYPE(reply),
                                    G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, cancel_, &err);
    if (out == nullptr) return base::Fail(FromGError(err));
    return out;
  }

  GCancellable* cancel_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

std::unique_ptr<NotificationService> NewDbusNotifications() {
  return std::make_unique<DbusNotifications>();
}

}  // namespace vantrell::desktop
