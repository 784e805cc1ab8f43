#include "internal/api/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace vantrell::api {

namespace internal {

base::Error ArgumentCountError(size_t want, size_t got) {
  return base::Errorf("неверное число аргументов: ожидается {}, получено {}", want, got);
}

base::Error ArgumentError(size_t index, const base::Error& cause) {
  return base::Wrapf(cause, "аргумент {}", index + 1);
}

}  // namespace internal

void Binder::Add(std::string_view method, Handler h, size_t arity) {
  const MethodSpec* listed = FindMethod(service_, method);
  if (listed == nullptr) {
    problems_.push_back(fmt::format("{}.{} нет в перечне методов", service_, method));
    return;
  }
  if (listed->Params().size() != arity) {
    problems_.push_back(fmt::format("{}.{}: в перечне {} параметров, у метода {}", service_, method,
                                    listed->Params().size(), arity));
    return;
  }
  if (d_.pending_.contains(listed->id) || d_.table_.contains(listed->id)) {
    problems_.push_back(fmt::format("{}.{} привязан дважды", service_, method));
    return;
  }
  d_.pending_.emplace(listed->id, Dispatcher::Entry{listed, std::move(h)});
  bound_.emplace_back(method);
}

base::Status Dispatcher::Register(Service& service) {
  std::string name(service.ServiceName());
  auto names = ServiceNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return base::Fail(base::Errorf("служба {} не входит в перечень служб", name));
  }
  if (std::find(services_.begin(), services_.end(), name) != services_.end()) {
    return base::Fail(base::Errorf("служба {} уже зарегистрирована", name));
  }
  pending_.clear();
  Binder binder(*this, name);
  service.Bind(binder);
  for (const MethodSpec* m : MethodsOf(name)) {
    if (std::find(binder.bound_.begin(), binder.bound_.end(), m->method) == binder.bound_.end()) {
      binder.problems_.push_back(fmt::format("{} не привязан", m->QualifiedName()));
    }
  }
  if (!binder.problems_.empty()) {
    pending_.clear();
    std::string text = fmt::format("служба {}: {}", name, fmt::join(binder.problems_, "; "));
    return base::Fail(base::Error::New(std::move(text)));
  }
  for (auto& [id, entry] : pending_) table_.emplace(id, std::move(entry));
  pending_.clear();
  services_.push_back(std::move(name));
  return base::Ok();
}

base::Result<json::Value> Dispatcher::Call(const base::Context& ctx, uint32_t id,
                                           const json::Array& args) const {
  auto it = table_.find(id);
  if (it == table_.end()) {
    if (const MethodSpec* listed = FindMethod(id)) {
      return base::Fail(base::Errorf("метод {} недоступен", listed->QualifiedName()));
    }
    return base::Fail(base::Errorf("неизвестный метод {}", id));
  }
  try {
    return it->second.handler(ctx, args);
  } catch (const std::exception& e) {
    return base::Fail(
        base::Errorf("{}: внутренняя ошибка: {}", it->second.listed->QualifiedName(), e.what()));
  } catch (...) {
    return base::Fail(base::Errorf("{}: внутренняя ошибка", it->second.listed->QualifiedName()));
  }
}

}  // namespace vantrell::api
