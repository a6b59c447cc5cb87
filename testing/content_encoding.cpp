/*
 * Builds compressed HTTP bodies for tests: encode_content picks an encoder by the Content-Encoding
 * token, and each encoder compresses the whole body in one call into a buffer sized from its
 * library's bound, then shrinks it to the produced size. Every encoder uses the fastest level of
 * its library, and a library failure is thrown as std::runtime_error.
 */
#include "content_encoding.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace pltrader {
namespace {

std::string zlib_encode(std::string_view body, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The zlib bound plus 64 bytes of slack lets a single deflate call with Z_FINISH complete the
  // stream; any result other than Z_STREAM_END is treated as failure.
  std::string out(deflateBound(&zs, static_cast<uLong>(body.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // The output is trimmed and the deflate state released before the return code is checked, so a
  // failure still frees the stream.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string brotli_encode(std::string_view body) {
  size_t size = BrotliEncoderMaxCompressedSize(body.size());
  // BrotliEncoderMaxCompressedSize returns 0 when it cannot give a bound, and the buffer then
  // falls back to the body size plus 1024.
  std::string out(size == 0 ? body.size() + 1024 : size, '\0');
  // size goes in as the buffer capacity and comes back as the encoded length.
  size = out.size();
  if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                             reinterpret_cast<const uint8_t*>(body.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("BrotliEncoderCompress failed");
  }
  out.resize(size);
  return out;
}

std::string zstd_encode(std::string_view body) {
  std::string out(ZSTD_compressBound(body.size()), '\0');
  const size_t size = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), 1);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

}  // namespace

std::string encode_content(std::string_view coding, std::string_view body) {
  // Window bits 15 + 16 ask zlib for a gzip wrapper; plain 15 gives the zlib format used for
  // "deflate".
  if (coding == "gzip") return zlib_encode(body, 15 + 16);
  if (coding == "deflate") return zlib_encode(body, 15);
  if (coding == "br") return brotli_encode(body);
  if (coding == "zstd") return zstd_encode(body);
  return std::string(body);
}

}  // namespace pltrader
