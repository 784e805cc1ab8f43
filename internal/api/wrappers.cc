#include "internal/api/wrappers.h"

#include <fmt/format.h>

#include "internal/api/registry.h"

namespace vantrell::api {

std::string GenerateWrappers() {
  std::string out;
  out +=
      "// Generated from the back end's method registry by `vantrell-harness wrappers`; do not\n"
      "// edit. A method is called by its numeric identifier, the 32-bit FNV-1a hash of\n"
      "// \"vantrell/internal/api.\" + service + \".\" + method, with its arguments in order.\n"
      "\n";
  out += "export const methodIds = Object.freeze({\n";
  for (const MethodSpec& m : Methods()) {
    out += fmt::format("  '{}.{}': {},\n", m.service, m.method, m.id);
  }
  out += "});\n\n";
  out +=
      "// `call(id, args)` is the transport's call: it returns a promise of the decoded result\n"
      "// that also offers `cancel()`.\n"
      "export function createServices(call) {\n"
      "  return {\n";
  for (std::string_view service : ServiceNames()) {
    out += fmt::format("    {}: {{\n", service);
    for (const MethodSpec* m : MethodsOf(service)) {
      std::string params = fmt::format("{}", fmt::join(m->Params(), ", "));
      out += fmt::format("      {}: ({}) => call({}, [{}]),\n", m->method, params, m->id, params);
    }
    out += "    },\n";
  }
  out +=
      "  };\n"
      "}\n";
  return out;
}

}  // namespace vantrell::api
