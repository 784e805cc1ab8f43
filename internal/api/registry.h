// The one list of front-end services and their methods. The page calls a method by a
// numeric identifier: the 32-bit FNV-1a hash of "vantrell/internal/api." followed by the
// service's type name, "." and the method's name. The dispatch table binds only methods
// listed here, and the page's generated wrappers are written from the same list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::api {

inline constexpr std::string_view kMethodPrefix = "vantrell/internal/api.";

constexpr uint32_t Fnv1a32(uint32_t h, std::string_view s) {
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}
constexpr uint32_t Fnv1a32(std::string_view s) { return Fnv1a32(2166136261u, s); }

// The identifier of a method: FNV-1a of kMethodPrefix + service + "." + method.
constexpr uint32_t MethodId(std::string_view service, std::string_view method) {
  return Fnv1a32(Fnv1a32(Fnv1a32(Fnv1a32(kMethodPrefix), service), "."), method);
}

struct MethodSpec {
  std::string_view service;  // the service's type name, "SystemService"
  std::string_view method;   // "Info"
  // The page-side parameter names in order, comma-separated ("parent, name"); the call's
  // context is not among them.
  std::string_view params;
  uint32_t id;

  std::vector<std::string_view> Params() const;
  // "SystemService.Info"
  std::string QualifiedName() const;
};

// The twelve services in the order they are registered at start-up.
std::span<const std::string_view> ServiceNames();
// Every method of every service, grouped by service in registration order, methods in
// alphabetical order within a service.
std::span<const MethodSpec> Methods();
// The methods of one service (empty for an unknown service).
std::vector<const MethodSpec*> MethodsOf(std::string_view service);
const MethodSpec* FindMethod(uint32_t id);
const MethodSpec* FindMethod(std::string_view service, std::string_view method);
// "Service.Method" as typed by a person.
const MethodSpec* FindMethod(std::string_view qualified);

}  // namespace vantrell::api
