// Reading a curl command line, as copied from a terminal, a browser's developer tools or
// documentation, into a saved-request draft of the API client, with warnings about what could
// not be carried over. Options that describe the request are understood, options that only
// steer curl are dropped, and the body mode follows from the data and the content type. No
// file is read and nothing touches the network.
//
// Where curl's documented behaviour is plain, the draft follows it: "-b" without "=" names a
// cookie file, "--data-urlencode" with "@" names a file, "--form-string" is literal, and the
// fragment of the address is never part of the query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/domain/apiclient/request.h"
#include "internal/platform/curl/words.h"

namespace vantrell::platform::curl {

inline const base::Error ErrNotCurl =
    base::Error::Sentinel("это не команда curl: она должна начинаться со слова curl");
// Reported as "<this text>: <option>".
inline const base::Error ErrCurlMissingValue =
    base::Error::Sentinel("у параметра команды curl нет значения");
inline const base::Error ErrCurlNoURL = base::Error::Sentinel("в команде curl нет адреса");

struct Imported {
  domain::apiclient::Request request;  // a draft: not normalised, no identifier
  std::vector<std::string> warnings;   // in the order they arose
};

// Fails only with ErrCurlUnclosedQuote, ErrNotCurl, ErrCurlMissingValue or ErrCurlNoURL.
base::Result<Imported> ParseCurl(std::string_view command);

}  // namespace vantrell::platform::curl
