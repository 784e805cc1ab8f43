#include "internal/base/syserr.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>

namespace vantrell::base {
namespace {

// The errno carried by a system error.
struct SysErrno {
  int err;
};

// The texts of the errno values in Russian, by number. A fixed table rather than strerror:
// glibc's texts follow the locale and are English wherever the locale is not Russian.
constexpr std::array<std::string_view, 133> kErrnoTexts = {
    "",
    "операция не разрешена",
    "нет такого файла или папки",
    "нет такого процесса",
    "системный вызов прерван",
    "ошибка ввода-вывода",
    "нет такого устройства или адреса",
    "слишком длинный список аргументов",
    "неверный формат исполняемого файла",
    "неверный дескриптор файла",
    "нет дочерних процессов",
    "ресурс временно недоступен",
    "не удалось выделить память",
    "доступ запрещён",
    "неверный адрес",
    "нужно блочное устройство",
    "устройство или ресурс заняты",
    "файл уже существует",
    "ссылка между разными устройствами недопустима",
    "нет такого устройства",
    "это не папка",
    "это папка",
    "недопустимый аргумент",
    "в системе открыто слишком много файлов",
    "открыто слишком много файлов",
    "неподходящая операция для устройства",
    "исполняемый файл занят",
    "файл слишком велик",
    "на устройстве не осталось места",
    "недопустимое перемещение по файлу",
    "файловая система доступна только для чтения",
    "слишком много ссылок",
    "канал закрыт с другой стороны",
    "числовой аргумент вне области определения",
    "числовой результат вне допустимого диапазона",
    "предотвращена взаимная блокировка",
    "слишком длинное имя файла",
    "нет доступных блокировок",
    "функция не реализована",
    "папка не пуста",
    "слишком много уровней символических ссылок",
    "",
    "нет сообщения нужного типа",
    "идентификатор удалён",
    "номер канала вне диапазона",
    "уровень 2 не синхронизирован",
    "уровень 3 остановлен",
    "уровень 3 сброшен",
    "номер связи вне диапазона",
    "драйвер протокола не подключён",
    "нет доступной структуры CSI",
    "уровень 2 остановлен",
    "неверный обмен",
    "неверный дескриптор запроса",
    "обмен переполнен",
    "нет анода",
    "неверный код запроса",
    "неверный слот",
    "",
    "неверный формат файла шрифта",
    "устройство не является потоком",
    "нет данных",
    "время таймера истекло",
    "ресурсы потоков исчерпаны",
    "машина не в сети",
    "пакет не установлен",
    "объект удалённый",
    "связь разорвана",
    "ошибка объявления",
    "ошибка srmount",
    "ошибка связи при отправке",
    "ошибка протокола",
    "попытка многошаговой передачи",
    "ошибка RFS",
    "неверное сообщение",
    "значение слишком велико для типа данных",
    "имя в сети не уникально",
    "дескриптор файла в неверном состоянии",
    "удалённый адрес изменился",
    "нет доступа к нужной общей библиотеке",
    "обращение к повреждённой общей библиотеке",
    "раздел .lib в a.out повреждён",
    "попытка подключить слишком много общих библиотек",
    "общую библиотеку нельзя запустить напрямую",
    "неверный или неполный многобайтовый символ",
    "прерванный системный вызов нужно повторить",
    "ошибка канала потоков",
    "слишком много пользователей",
    "операция с сокетом над объектом, который не сокет",
    "нужен адрес назначения",
    "сообщение слишком длинное",
    "тип протокола не подходит для сокета",
    "протокол недоступен",
    "протокол не поддерживается",
    "тип сокета не поддерживается",
    "операция не поддерживается",
    "семейство протоколов не поддерживается",
    "семейство адресов не поддерживается протоколом",
    "адрес уже используется",
    "не удалось назначить запрошенный адрес",
    "сеть не работает",
    "сеть недоступна",
    "сеть сбросила соединение",
    "соединение прервано программой",
    "соединение сброшено другой стороной",
    "нет свободного места в буфере",
    "соединение уже установлено",
    "соединение не установлено",
    "отправка невозможна после закрытия соединения",
    "слишком много ссылок: соединение невозможно",
    "время ожидания соединения истекло",
    "в соединении отказано",
    "узел не работает",
    "нет маршрута до узла",
    "операция уже выполняется",
    "операция выполняется",
    "устаревший дескриптор файла NFS",
    "структура требует очистки",
    "это не именованный файл XENIX",
    "нет доступных семафоров XENIX",
    "это именованный файл",
    "ошибка удалённого ввода-вывода",
    "превышена дисковая квота",
    "носитель не найден",
    "неверный тип носителя",
    "операция отменена",
    "нужный ключ недоступен",
    "срок действия ключа истёк",
    "ключ отозван",
    "ключ отклонён службой",
    "владелец завершился",
    "состояние невосстановимо",
    "операция невозможна из-за блокировки радиосвязи",
};

Error SysError(std::string text, int err) { return Error::Typed(SysErrno{err}, std::move(text)); }

// What the program was doing, in words, by the name of the system call; a name not listed
// is kept as it is.
std::string_view OpText(std::string_view op) {
  static constexpr std::pair<std::string_view, std::string_view> kOps[] = {
      {"open", "открыть"},
      {"close", "закрыть"},
      {"read", "прочитать"},
      {"write", "записать"},
      {"remove", "удалить"},
      {"unlink", "удалить"},
      {"unlinkat", "удалить"},
      {"rename", "переименовать"},
      {"symlink", "создать ссылку"},
      {"stat", "прочитать сведения о"},
      {"lstat", "прочитать сведения о"},
      {"chmod", "изменить права"},
      {"mkdir", "создать папку"},
      {"readdirent", "прочитать папку"},
      {"readlink", "прочитать ссылку"},
      {"sync", "сбросить на диск"},
      {"fsync", "сбросить на диск"},
      {"fcntl", "настроить файл"},
      {"createtemp", "создать временный файл"},
      {"fork/exec", "запустить"},
      {"pipe", "создать канал"},
      {"pipe2", "создать канал"},
      {"poll", "дождаться данных"},
      {"wait", "дождаться процесса"},
      {"getifaddrs", "прочитать сетевые адреса"},
      {"inotify_init1", "начать слежение за папками"},
      {"inotify_add_watch", "следить за папкой"},
  };
  for (const auto& [name, text] : kOps) {
    if (name == op) return text;
  }
  return op;
}

}  // namespace

std::string ErrnoText(int err) {
  if (err >= 0 && static_cast<std::size_t>(err) < kErrnoTexts.size() &&
      !kErrnoTexts[static_cast<std::size_t>(err)].empty()) {
    return std::string(kErrnoTexts[static_cast<std::size_t>(err)]);
  }
  return "системная ошибка " + std::to_string(err);
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(OpText(op)).append(" ").append(path).append(": ").append(ErrnoText(err));
  return SysError(std::move(text), err);
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err) {
  std::string text;
  text.append(OpText(op)).append(" ").append(from).append(" → ").append(to).append(": ");
  text.append(ErrnoText(err));
  return SysError(std::move(text), err);
}

Error SyscallError(std::string_view op, int err) {
  std::string text;
  text.append(OpText(op)).append(": ").append(ErrnoText(err));
  return SysError(std::move(text), err);
}

int Errno(const Error& err) {
  const SysErrno* e = As<SysErrno>(err);
  return e == nullptr ? 0 : e->err;
}

bool IsNotExist(const Error& err) { return Errno(err) == ENOENT; }

bool IsExist(const Error& err) {
  int e = Errno(err);
  return e == EEXIST || e == ENOTEMPTY;
}

bool IsPermission(const Error& err) {
  int e = Errno(err);
  return e == EACCES || e == EPERM;
}

Status MkdirAll(std::string_view path, unsigned mode) {
  const std::string p(path);
  struct stat st {};
  // Fast path: it exists (following links) and is a folder, or it is something else.
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", p, ENOTDIR));
  }
  // Make sure the parent exists, then create this one.
  std::size_t i = p.size();
  while (i > 0 && p[i - 1] == '/') --i;  // trailing slashes
  std::size_t j = i;
  while (j > 0 && p[j - 1] != '/') --j;  // the last element
  if (j > 1) {
    VT_RETURN_IF_ERROR(MkdirAll(std::string_view(p).substr(0, j - 1), mode));
  }
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    int err = errno;
    // "a/." and a folder made by someone else meanwhile are fine.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", p, err));
  }
  return Ok();
}

}  // namespace vantrell::base
