#include "internal/platform/httpserve/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

#include "internal/base/syserr.h"
#include "internal/base/text.h"

namespace vantrell::platform::httpserve {

namespace asio = boost::asio;

namespace {

namespace http = boost::beast::http;

// The HTTP parser's codes in the user's words; empty for codes that never leave a read.
std::string_view HttpErrorText(http::error e) {
  switch (e) {
    case http::error::end_of_stream:
      return "соединение закрыто";
    case http::error::partial_message:
    case http::error::short_read:
      return "сообщение оборвалось";
    case http::error::unexpected_body:
      return "неожиданное тело сообщения";
    case http::error::buffer_overflow:
      return "сообщение не помещается в буфер чтения";
    case http::error::header_limit:
      return "заголовки больше допустимого";
    case http::error::body_limit:
      return "тело больше допустимого";
    case http::error::bad_alloc:
      return "не хватило памяти";
    case http::error::bad_line_ending:
      return "неверный конец строки";
    case http::error::bad_method:
      return "неверный метод";
    case http::error::bad_target:
      return "неверная цель запроса";
    case http::error::bad_version:
      return "неверная версия протокола";
    case http::error::bad_status:
      return "неверный код ответа";
    case http::error::bad_reason:
      return "неверная фраза кода ответа";
    case http::error::bad_field:
      return "неверное имя заголовка";
    case http::error::bad_value:
      return "неверное значение заголовка";
    case http::error::bad_content_length:
      return "неверный Content-Length";
    case http::error::bad_transfer_encoding:
      return "неверный Transfer-Encoding";
    case http::error::bad_chunk:
      return "неверный размер фрагмента";
    case http::error::bad_chunk_extension:
      return "неверное расширение фрагмента";
    case http::error::bad_obs_fold:
      return "недопустимый перенос строки заголовка";
    case http::error::multiple_content_length:
      return "несколько Content-Length";
    default:
      return {};
  }
}

}  // namespace

std::string ErrorCodeText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return base::ErrnoText(ec.value());
  }
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
    std::string_view text = HttpErrorText(static_cast<http::error>(ec.value()));
    if (!text.empty()) return std::string(text);
  }
  if (ec == asio::error::eof) return "неожиданный конец данных";
  if (ec == asio::error::operation_aborted) return "операция прервана";
  if (ec == asio::ssl::error::stream_truncated) {
    return "защищённое соединение оборвано без уведомления о закрытии";
  }
  if (ec.category() == asio::error::get_ssl_category()) {
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    if (reason != nullptr) return reason;
  }
  return base::AsciiLower(ec.message());
}

std::string HostText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

std::string JoinAddress(const asio::ip::tcp::endpoint& ep) {
  std::string host = HostText(ep.address());
  std::string port = std::to_string(ep.port());
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

void SetKeepAlive(asio::ip::tcp::socket& s, int seconds) {
  boost::system::error_code ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = s.native_handle();
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace vantrell::platform::httpserve
