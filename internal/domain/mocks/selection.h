// The failures of picking captured endpoints for mocks or a mock server: shared by the mock
// drafts and the mock servers made from traffic, recognised by identity.
#pragma once

#include "internal/base/error.h"

namespace vantrell::domain::mocks {

// No endpoint was picked, or none of the picked ones is in the captured traffic.
inline const base::Error ErrNoEndpointsChosen =
    base::Error::Sentinel("не выбрано ни одного запроса для мок-сервера");
// A pick or a branch without a host.
inline const base::Error ErrNoBranchHost =
    base::Error::Sentinel("не указан узел, из которого создаётся мок-сервер");

}  // namespace vantrell::domain::mocks
