#pragma once

#include <string>
#include <string_view>

namespace pltrader {

// `body` encoded as a server sends it under `Content-Encoding: {coding}`: "gzip", "deflate"
// (zlib format), "br" or "zstd"; any other coding gives the body unchanged.
std::string encode_content(std::string_view coding, std::string_view body);

}  // namespace pltrader
