#include "internal/platform/curlerr/curlerr.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace vantrell::platform::curlerr {
namespace {

TEST(CurlErrTest, EveryCodeGetsARussianTextNamingItsStage) {
  struct Case {
    int code;
    bool head;
    Stage stage;
    std::string_view starts;
  };
  const Case cases[] = {
      {CURLE_URL_MALFORMAT, false, Stage::kAddress, "адрес: "},
      {CURLE_COULDNT_RESOLVE_HOST, false, Stage::kAddress, "адрес: "},
      {CURLE_COULDNT_CONNECT, false, Stage::kConnection, "соединение: "},
      {CURLE_PEER_FAILED_VERIFICATION, false, Stage::kTls, "TLS: "},
      {CURLE_SSL_CONNECT_ERROR, false, Stage::kTls, "TLS: "},
      {CURLE_WEIRD_SERVER_REPLY, false, Stage::kHead, "заголовок ответа: "},
      {CURLE_GOT_NOTHING, false, Stage::kHead, "заголовок ответа: "},
      {CURLE_RECV_ERROR, false, Stage::kHead, "заголовок ответа: "},
      // the same break after the head arrived is a body failure
      {CURLE_RECV_ERROR, true, Stage::kBody, "тело ответа: "},
      {CURLE_SEND_ERROR, true, Stage::kBody, "тело ответа: "},
      {CURLE_PARTIAL_FILE, true, Stage::kBody, "тело ответа: "},
      {CURLE_BAD_CONTENT_ENCODING, false, Stage::kBody, "тело ответа: "},
      // a local failure stays local whatever arrived
      {CURLE_OUT_OF_MEMORY, true, Stage::kLocal, "libcurl: "},
  };
  for (const Case& c : cases) {
    Failure f = Describe(c.code, c.head);
    EXPECT_EQ(f.stage, c.stage) << c.code;
    EXPECT_TRUE(f.text.starts_with(c.starts)) << c.code << ": " << f.text;
  }
  EXPECT_NE(Describe(CURLE_RECV_ERROR, true).text, Describe(CURLE_RECV_ERROR, false).text);
}

TEST(CurlErrTest, NoTextIsLibcurlsOwnAndUnknownCodesAreNamedByNumber) {
  for (int code = 1; code < 120; ++code) {
    for (bool head : {false, true}) {
      const std::string text = Describe(code, head).text;
      EXPECT_NE(text, curl_easy_strerror(static_cast<CURLcode>(code))) << code;
      // Cyrillic throughout: every text has letters outside ASCII
      EXPECT_TRUE(std::any_of(text.begin(), text.end(),
                              [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
          << code << ": " << text;
    }
  }
  EXPECT_EQ(Describe(4242).text, "соединение: запрос не удался (ошибка 4242)");
  EXPECT_EQ(Describe(4242, true).text, "тело ответа: передача прервалась (ошибка 4242)");
  // A head cut short ends with libcurl's "no error": the text says what broke.
  EXPECT_EQ(Describe(0).text,
            "заголовок ответа: сервер закрыл соединение, не дослав заголовок ответа");
  EXPECT_EQ(Describe(CURLE_FTP_WEIRD_PASV_REPLY).stage, Stage::kConnection);
}

}  // namespace
}  // namespace vantrell::platform::curlerr
