// Russian texts for libcurl's result codes, for every program part that talks HTTP through
// libcurl. Each text names the stage where the transfer broke off: the address, the
// connection, the TLS handshake, the response head or the response body. The texts come from
// one table keyed by the code, never from libcurl's own English wording.
#pragma once

#include <string>
#include <string_view>

namespace vantrell::platform::curlerr {

enum class Stage {
  kAddress,     // the address or the name lookup
  kConnection,  // reaching the server and exchanging bytes with it
  kTls,         // the TLS handshake and the server's certificate
  kHead,        // the response head
  kBody,        // the response body
  kLocal,       // this program's side: memory, options, callbacks
};

struct Failure {
  Stage stage = Stage::kLocal;
  std::string text;  // a Russian sentence fragment that starts with the stage's name
};

// The failure for `code` (a CURLcode). `head_received` tells that the response head had
// arrived, so a broken transfer belongs to the body. A code outside the table gets a generic
// text with its number.
Failure Describe(int code, bool head_received = false);

// "адрес", "соединение", "TLS", "заголовок ответа", "тело ответа" or "libcurl".
std::string_view StageName(Stage stage);

}  // namespace vantrell::platform::curlerr
