// The dispatch table of the front-end bridge: bound service methods under their numeric
// identifiers, called with the call's context and the JSON arguments.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/api/codec.h"
#include "internal/api/registry.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vantrell::api {

// A bound method: arguments in, a JSON result or an error out.
using Handler =
    std::function<base::Result<json::Value>(const base::Context& ctx, const json::Array& args)>;

namespace internal {

// Results are moved into their JSON, so a method that builds a json::Value hands it over
// without a copy.
template <typename R>
struct ResultTraits {
  static base::Result<json::Value> Encode(R&& r) { return ToJson(std::move(r)); }
};
template <>
struct ResultTraits<base::Status> {
  static base::Result<json::Value> Encode(base::Status&& r) {
    if (!r) return base::Fail(std::move(r).error());
    return json::Value(nullptr);
  }
};
template <typename T>
struct ResultTraits<base::Result<T>> {
  static base::Result<json::Value> Encode(base::Result<T>&& r) {
    if (!r) return base::Fail(std::move(r).error());
    return ToJson(std::move(*r));
  }
};

template <typename... A>
struct TakesContext : std::false_type {};
template <typename First, typename... Rest>
struct TakesContext<First, Rest...> : std::is_same<std::remove_cvref_t<First>, base::Context> {};

template <typename... A>
struct JsonParams {
  using type = std::type_identity<void(A...)>;
};
template <typename First, typename... Rest>
requires std::is_same_v<std::remove_cvref_t<First>, base::Context>
struct JsonParams<First, Rest...> {
  using type = std::type_identity<void(Rest...)>;
};

base::Error ArgumentCountError(size_t want, size_t got);
base::Error ArgumentError(size_t index, const base::Error& cause);

template <typename Tuple, size_t... I>
base::Status DecodeArgs(const json::Array& args, Tuple& out, std::index_sequence<I...>) {
  base::Status status = base::Ok();
  auto one = [&](auto& slot, size_t index) {
    if (!status) return;
    auto s = FromJson(args[index], "", slot);
    if (!s) status = base::Fail(ArgumentError(index, s.error()));
  };
  (one(std::get<I>(out), I), ...);
  (void)one;
  return status;
}

// Checks the count, decodes the arguments into P... and calls `call` with them.
template <typename R, typename Call, typename... P>
base::Result<json::Value> DecodeAndCall(const json::Array& args, const Call& call,
                                        std::type_identity<void(P...)>) {
  if (args.size() != sizeof...(P)) {
    return base::Fail(ArgumentCountError(sizeof...(P), args.size()));
  }
  std::tuple<std::remove_cvref_t<P>...> decoded{};
  VT_RETURN_IF_ERROR(DecodeArgs(args, decoded, std::index_sequence_for<P...>{}));
  if constexpr (std::is_void_v<R>) {
    std::apply(call, decoded);
    return json::Value(nullptr);
  } else {
    return ResultTraits<R>::Encode(std::apply(call, decoded));
  }
}

template <typename Self, typename F, typename R, typename... A>
Handler MakeHandler(Self* self, F fn, std::type_identity<R(A...)>) {
  return
      [self, fn](const base::Context& ctx, const json::Array& args) -> base::Result<json::Value> {
        if constexpr (TakesContext<A...>::value) {
          auto call = [&](auto&... a) -> R { return (self->*fn)(ctx, std::move(a)...); };
          return DecodeAndCall<R>(args, call, typename JsonParams<A...>::type{});
        } else {
          (void)ctx;
          auto call = [&](auto&... a) -> R { return (self->*fn)(std::move(a)...); };
          return DecodeAndCall<R>(args, call, typename JsonParams<A...>::type{});
        }
      };
}

template <typename F>
struct MemberTraits;
template <typename S, typename R, typename... A>
struct MemberTraits<R (S::*)(A...)> {
  using Self = S;
  using Signature = std::type_identity<R(A...)>;
  static constexpr size_t kJsonArity = sizeof...(A) - (TakesContext<A...>::value ? 1 : 0);
};
template <typename S, typename R, typename... A>
struct MemberTraits<R (S::*)(A...) const> {
  using Self = const S;
  using Signature = std::type_identity<R(A...)>;
  static constexpr size_t kJsonArity = sizeof...(A) - (TakesContext<A...>::value ? 1 : 0);
};

}  // namespace internal

class Dispatcher;

// What a service sees while it binds its methods.
class Binder {
 public:
  // Binds `fn` of `self` under the identifier of service.method. The method must be
  // listed in the registry with as many parameters as `fn` takes JSON arguments.
  template <typename F>
  void Bind(std::string_view method, typename internal::MemberTraits<F>::Self* self, F fn) {
    using Traits = internal::MemberTraits<F>;
    Add(method, internal::MakeHandler(self, fn, typename Traits::Signature{}), Traits::kJsonArity);
  }

  const std::string& service() const { return service_; }

 private:
  friend class Dispatcher;
  Binder(Dispatcher& d, std::string service) : d_(d), service_(std::move(service)) {}
  void Add(std::string_view method, Handler h, size_t arity);

  Dispatcher& d_;
  std::string service_;
  std::vector<std::string> bound_;
  std::vector<std::string> problems_;
};

// Binds `Service::Method` of `this` under its registry name.
#define VT_BIND(binder, Service, Method) (binder).Bind(#Method, this, &Service::Method)

// A front-end service: reports its name and binds its methods.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view ServiceName() const = 0;
  virtual void Bind(Binder& b) = 0;
};

class Dispatcher {
 public:
  // Binds every method of the service. Fails, binding nothing of it, when the service is not
  // in the registry, when a bound method is not listed or takes another number of arguments,
  // or when a listed method is left unbound.
  base::Status Register(Service& service);

  // Calls the method bound under `id`. An unknown identifier, a wrong number or type of
  // arguments and an exception escaping the method are error texts.
  base::Result<json::Value> Call(const base::Context& ctx, uint32_t id,
                                 const json::Array& args) const;

  bool Bound(uint32_t id) const { return table_.contains(id); }
  // The registered services in order.
  const std::vector<std::string>& Services() const { return services_; }
  size_t size() const { return table_.size(); }

 private:
  friend class Binder;
  struct Entry {
    const MethodSpec* listed;
    Handler handler;
  };
  std::unordered_map<uint32_t, Entry> table_;
  std::unordered_map<uint32_t, Entry> pending_;
  std::vector<std::string> services_;
};

}  // namespace vantrell::api
