// Requests drafted from captured traffic: the parts of a stored exchange that a new saved
// request takes over, and the collection folders an imported branch's paths lead to.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/apiclient/request.h"
#include "internal/domain/traffic/repository.h"

namespace vantrell::app {

// The request headers a request from captured traffic never takes over (compared in lower
// case): hop-by-hop ones, Host, Content-Length and Accept-Encoding.
bool ImportSkipsHeader(std::string_view name);

// Enabled pairs of a raw query in the order written, one per occurrence; an empty list when
// the query does not parse as a whole.
std::vector<domain::apiclient::KeyValue> QueryPairs(std::string_view raw_query);
// Enabled pairs of the headers a request takes over, one per value, sorted by SortPairs.
std::vector<domain::apiclient::KeyValue> ImportHeaders(const domain::traffic::Header& headers);
// The request body for captured bytes of a media kind.
domain::apiclient::Body ImportBody(std::string_view bytes, std::string_view kind,
                                   std::string_view content_type);
// Stable, by keys compared in lower case.
void SortPairs(std::vector<domain::apiclient::KeyValue>& pairs);

// A new unsaved request that repeats the stored exchange (a fresh identifier).
domain::apiclient::Request RequestFromDetail(const domain::traffic::Detail& detail);

// Creates, when missing, the child folder `name` of `parent` and gives its path.
using FolderEnsurer =
    std::function<base::Result<std::string>(std::string_view parent, std::string_view name)>;
// The folder below `base` where the request for `path` belongs: one folder per segment but
// the last, as the segments are written.
base::Result<std::string> EnsureFolders(const FolderEnsurer& ensure, const std::string& base,
                                        std::string_view path);

}  // namespace vantrell::app
