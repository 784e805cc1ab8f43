#include "internal/platform/curlerr/curlerr.h"

#include <curl/curl.h>

#include <array>

#include "internal/base/format.h"

namespace vantrell::platform::curlerr {
namespace {

struct Entry {
  CURLcode code;
  Stage stage;
  std::string_view text;
  // For a transfer that broke off after the head arrived; empty when the stage stays.
  std::string_view after_head = {};
};

using enum Stage;

// Codes that an HTTP transfer can end with; the others (FTP, LDAP, TFTP, SSH, RTSP) fall
// back to the generic text.
constexpr std::array kTable = {
    Entry{CURLE_UNSUPPORTED_PROTOCOL, kAddress, "протокол адреса не поддерживается"},
    Entry{CURLE_FAILED_INIT, kLocal, "не удалось подготовить запрос"},
    Entry{CURLE_URL_MALFORMAT, kAddress, "адрес записан неверно"},
    Entry{CURLE_NOT_BUILT_IN, kLocal, "нужная возможность не собрана в библиотеку libcurl"},
    Entry{CURLE_COULDNT_RESOLVE_PROXY, kAddress, "узел прокси-сервера не найден"},
    Entry{CURLE_COULDNT_RESOLVE_HOST, kAddress, "узел не найден"},
    Entry{CURLE_COULDNT_CONNECT, kConnection, "сервер не принял соединение"},
    Entry{CURLE_WEIRD_SERVER_REPLY, kHead, "сервер ответил не по протоколу HTTP",
          "сервер прислал ответ с нарушением протокола HTTP"},
    Entry{CURLE_REMOTE_ACCESS_DENIED, kConnection, "сервер отказал в доступе"},
    Entry{CURLE_HTTP2, kConnection, "нарушение протокола HTTP/2",
          "нарушение протокола HTTP/2 при получении тела"},
    Entry{CURLE_PARTIAL_FILE, kBody, "соединение закрылось раньше, чем пришло всё тело"},
    Entry{CURLE_HTTP_RETURNED_ERROR, kHead, "сервер ответил кодом ошибки"},
    Entry{CURLE_WRITE_ERROR, kBody, "полученные данные не удалось сохранить"},
    Entry{CURLE_UPLOAD_FAILED, kConnection, "не удалось отправить тело запроса"},
    Entry{CURLE_READ_ERROR, kLocal, "не удалось прочитать тело запроса"},
    Entry{CURLE_OUT_OF_MEMORY, kLocal, "не хватило памяти"},
    Entry{CURLE_OPERATION_TIMEDOUT, kConnection, "сервер не ответил вовремя",
          "тело не пришло вовремя"},
    Entry{CURLE_RANGE_ERROR, kHead, "сервер не поддерживает запрошенный диапазон"},
    Entry{CURLE_HTTP_POST_ERROR, kLocal, "не удалось собрать тело запроса"},
    Entry{CURLE_SSL_CONNECT_ERROR, kTls, "не удалось установить защищённое соединение"},
    Entry{CURLE_BAD_DOWNLOAD_RESUME, kBody, "продолжить загрузку с места обрыва не удалось"},
    Entry{CURLE_FILE_COULDNT_READ_FILE, kLocal, "не удалось прочитать файл"},
    Entry{CURLE_FUNCTION_NOT_FOUND, kLocal, "нужная функция не найдена в библиотеке libcurl"},
    Entry{CURLE_ABORTED_BY_CALLBACK, kLocal, "передача прервана"},
    Entry{CURLE_BAD_FUNCTION_ARGUMENT, kLocal, "неверный параметр библиотеки libcurl"},
    Entry{CURLE_INTERFACE_FAILED, kConnection, "не удалось использовать сетевой интерфейс"},
    Entry{CURLE_TOO_MANY_REDIRECTS, kHead, "слишком много перенаправлений"},
    Entry{CURLE_UNKNOWN_OPTION, kLocal, "библиотека libcurl не знает параметра"},
    Entry{CURLE_SETOPT_OPTION_SYNTAX, kLocal, "параметр библиотеки libcurl записан неверно"},
    Entry{CURLE_GOT_NOTHING, kHead, "сервер закрыл соединение, ничего не ответив"},
    Entry{CURLE_SSL_ENGINE_NOTFOUND, kTls, "криптографический модуль не найден"},
    Entry{CURLE_SSL_ENGINE_SETFAILED, kTls, "криптографический модуль не удалось включить"},
    Entry{CURLE_SEND_ERROR, kConnection, "не удалось отправить данные серверу"},
    Entry{CURLE_RECV_ERROR, kHead, "связь с сервером прервалась до ответа",
          "связь с сервером прервалась или тело пришло с нарушением разбивки на части"},
    Entry{CURLE_SSL_CERTPROBLEM, kTls, "клиентский сертификат не удалось прочитать"},
    Entry{CURLE_SSL_CIPHER, kTls, "не удалось договориться о шифре"},
    Entry{CURLE_PEER_FAILED_VERIFICATION, kTls, "сертификат сервера не прошёл проверку"},
    Entry{CURLE_BAD_CONTENT_ENCODING, kBody, "тело сжато неизвестным способом или повреждено"},
    Entry{CURLE_FILESIZE_EXCEEDED, kBody, "тело больше допустимого размера"},
    Entry{CURLE_USE_SSL_FAILED, kTls, "сервер не поддерживает защищённое соединение"},
    Entry{CURLE_SEND_FAIL_REWIND, kConnection, "тело запроса не удалось отправить повторно"},
    Entry{CURLE_SSL_ENGINE_INITFAILED, kTls, "криптографический модуль не запустился"},
    Entry{CURLE_LOGIN_DENIED, kConnection, "сервер не принял имя пользователя или пароль"},
    Entry{CURLE_SSL_CACERT_BADFILE, kTls, "файл доверенных сертификатов не удалось прочитать"},
    Entry{CURLE_REMOTE_FILE_NOT_FOUND, kHead, "ресурс не найден на сервере"},
    Entry{CURLE_SSL_SHUTDOWN_FAILED, kTls, "защищённое соединение закрылось с ошибкой"},
    Entry{CURLE_AGAIN, kConnection, "сокет ещё не готов"},
    Entry{CURLE_SSL_CRL_BADFILE, kTls, "список отозванных сертификатов не удалось прочитать"},
    Entry{CURLE_SSL_ISSUER_ERROR, kTls, "издатель сертификата сервера не прошёл проверку"},
    Entry{CURLE_CHUNK_FAILED, kBody, "часть тела не удалось принять"},
    Entry{CURLE_NO_CONNECTION_AVAILABLE, kConnection, "свободного соединения нет"},
    Entry{CURLE_SSL_PINNEDPUBKEYNOTMATCH, kTls, "открытый ключ сервера не совпал с ожидаемым"},
    Entry{CURLE_SSL_INVALIDCERTSTATUS, kTls, "сервер сообщил неверный статус сертификата"},
    Entry{CURLE_HTTP2_STREAM, kHead, "поток HTTP/2 оборвался до ответа",
          "поток HTTP/2 оборвался до конца тела"},
    Entry{CURLE_RECURSIVE_API_CALL, kLocal, "библиотека libcurl вызвана изнутри самой себя"},
    Entry{CURLE_AUTH_ERROR, kHead, "сервер не принял авторизацию"},
    Entry{CURLE_HTTP3, kConnection, "нарушение протокола HTTP/3"},
    Entry{CURLE_QUIC_CONNECT_ERROR, kConnection, "соединение QUIC не установлено"},
    Entry{CURLE_PROXY, kConnection, "прокси-сервер отказал в соединении"},
    Entry{CURLE_SSL_CLIENTCERT, kTls, "сервер требует клиентский сертификат или не принял его"},
    Entry{CURLE_UNRECOVERABLE_POLL, kLocal, "ожидание событий сокета завершилось ошибкой"},
};

// Stages after which the response head may already be in.
bool Transfers(Stage s) { return s == kConnection || s == kHead; }

}  // namespace

std::string_view StageName(Stage stage) {
  switch (stage) {
    case kAddress:
      return "адрес";
    case kConnection:
      return "соединение";
    case kTls:
      return "TLS";
    case kHead:
      return "заголовок ответа";
    case kBody:
      return "тело ответа";
    case kLocal:
      break;
  }
  return "libcurl";
}

Failure Describe(int code, bool head_received) {
  // A transfer that "succeeded" without a whole head: the server closed the connection in
  // the middle of it.
  if (code == CURLE_OK) {
    if (head_received) return {kBody, "тело ответа: передача оборвалась"};
    return {kHead, "заголовок ответа: сервер закрыл соединение, не дослав заголовок ответа"};
  }
  for (const Entry& e : kTable) {
    if (static_cast<int>(e.code) != code) continue;
    Stage stage = e.stage;
    std::string_view text = e.text;
    if (head_received && Transfers(stage)) {
      stage = kBody;
      if (!e.after_head.empty()) text = e.after_head;
    }
    return {stage, fmt::format("{}: {}", StageName(stage), text)};
  }
  if (head_received) {
    return {kBody, fmt::format("тело ответа: передача прервалась (ошибка {})", code)};
  }
  return {kConnection, fmt::format("соединение: запрос не удался (ошибка {})", code)};
}

}  // namespace vantrell::platform::curlerr
