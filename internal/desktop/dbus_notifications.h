// The desktop notification server (org.freedesktop.Notifications) on the session bus,
// through GIO's D-Bus calls. Starting it means a session-bus connection and an answer to
// GetServerInformation; permission is always granted; the body is markup when the server
// lists "body-markup" among its capabilities.
#pragma once

#include <memory>

#include "internal/desktop/notifier.h"

namespace vantrell::desktop {

std::unique_ptr<NotificationService> NewDbusNotifications();

}  // namespace vantrell::desktop
