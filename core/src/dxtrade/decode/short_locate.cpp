/*
 * Decodes short-locate stream bodies: the destinations list, and the update body shared by four
 * message types, into a ShortLocateRequest. read_update_body type-checks every known field, and
 * build_request fills what is missing with defaults. The status word is mapped to a
 * ShortLocateStatus, and epoch times go through format_epoch_ms. The current UTC time stands in
 * when no creation time is sent.
 */
#include "dxtrade/decode/short_locate.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "dxtrade/decode/decoders.h"
#include "dxtrade/decode/wire_record.h"
#include "epoch_time.h"
#include "record_readers.h"

namespace pltrader {

std::string format_utc_time(std::chrono::system_clock::time_point time) {
  // Flooring to whole seconds before converting to milliseconds drops any fraction. Floor rounds
  // down even before the epoch, so -1.5 s becomes -2 s.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  return format_epoch_ms(static_cast<int64_t>(seconds) * 1000);
}

// A linear, case-sensitive scan, so lowercase "filled" falls through to Pending.
ShortLocateStatus short_locate_status_from_text(std::string_view status) {
  struct Word {
    std::string_view text;
    ShortLocateStatus status;
  };
  static constexpr std::array<Word, 16> kWords{{
      {"PENDING", ShortLocateStatus::Pending},
      {"SUBMITTED", ShortLocateStatus::Pending},
      {"PROCESSING", ShortLocateStatus::Pending},
      {"QUOTED", ShortLocateStatus::Quoted},
      {"OFFER", ShortLocateStatus::Quoted},
      {"AVAILABLE", ShortLocateStatus::Quoted},
      {"ACCEPTED", ShortLocateStatus::Accepted},
      {"FILLED", ShortLocateStatus::Accepted},
      {"CONFIRMED", ShortLocateStatus::Accepted},
      {"DECLINED", ShortLocateStatus::Declined},
      {"REJECTED_BY_USER", ShortLocateStatus::Declined},
      {"EXPIRED", ShortLocateStatus::Expired},
      {"TIMEOUT", ShortLocateStatus::Expired},
      {"FAILED", ShortLocateStatus::Failed},
      {"REJECTED", ShortLocateStatus::Failed},
      {"ERROR", ShortLocateStatus::Failed},
  }};
  for (const Word& word : kWords) {
    if (word.text == status) return word.status;
  }
  return ShortLocateStatus::Pending;
}

namespace {

// The fields follow the order of the name list in read_update_body, whose callback index selects
// the field.
struct ShortLocateUpdateBody {
  std::optional<std::string> id;
  std::optional<std::string> request_id;
  std::optional<std::string> symbol;
  std::optional<int64_t> requested_quantity;
  std::optional<int64_t> quantity;
  std::optional<std::string> destination;
  std::optional<std::string> status;
  std::optional<int64_t> available_quantity;
  std::optional<double> rate;
  std::optional<double> rate_per_share;
  std::optional<double> total_cost;
  std::optional<std::string> expires_at;
  std::optional<int64_t> expiration_time;
  std::optional<int64_t> created_time;
  std::optional<std::string> message;
};

// The reads are strict, so any known field of the wrong type fails the whole body; a null is
// accepted as absent.
Result<ShortLocateUpdateBody> read_update_body(const Json& value) {
  ShortLocateUpdateBody b;
  Status status =
      read_wire_record(value, "struct ShortLocateUpdateBody",
                       {"id", "requestId", "symbol", "requestedQuantity", "quantity", "destination",
                        "status", "availableQuantity", "rate", "ratePerShare", "totalCost",
                        "expiresAt", "expirationTime", "createdTime", "message"},
                       {}, [&](std::size_t index, const Json& v) -> Status {
                         switch (index) {
                           case 0: return assign(read_strict_text(&v), b.id);
                           case 1: return assign(read_strict_text(&v), b.request_id);
                           case 2: return assign(read_strict_text(&v), b.symbol);
                           case 3: return assign(read_strict_i64(&v), b.requested_quantity);
                           case 4: return assign(read_strict_i64(&v), b.quantity);
                           case 5: return assign(read_strict_text(&v), b.destination);
                           case 6: return assign(read_strict_text(&v), b.status);
                           case 7: return assign(read_strict_i64(&v), b.available_quantity);
                           case 8: return assign(read_strict_f64(&v), b.rate);
                           case 9: return assign(read_strict_f64(&v), b.rate_per_share);
                           case 10: return assign(read_strict_f64(&v), b.total_cost);
                           case 11: return assign(read_strict_text(&v), b.expires_at);
                           case 12: return assign(read_strict_i64(&v), b.expiration_time);
                           case 13: return assign(read_strict_i64(&v), b.created_time);
                           default: return assign(read_strict_text(&v), b.message);
                         }
                       });
  if (!status) return status.take_error();
  return b;
}

// Everything but the id, which the caller checks first.
ShortLocateRequest build_request(ShortLocateUpdateBody& b, std::string id) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = b.symbol.value_or(std::string());
  r.destination = b.destination.value_or(std::string());
  // Order of preference: requestedQuantity, then quantity, then 0.
  r.requested_quantity = b.requested_quantity ? *b.requested_quantity : b.quantity.value_or(0);
  r.status = b.status ? short_locate_status_from_text(*b.status) : ShortLocateStatus::Pending;
  // A quote exists only when availability or a rate is present; totalCost alone does not create
  // one.
  if (b.available_quantity || b.rate || b.rate_per_share) {
    ShortLocateQuote q;
    // Availability defaults to the requested quantity, and ratePerShare beats rate. With 100
    // available at a rate of 0.05 and no totalCost, the total is 5.0.
    q.available_quantity = b.available_quantity.value_or(r.requested_quantity);
    q.rate_per_share = b.rate_per_share ? *b.rate_per_share : b.rate.value_or(0.0);
    q.total_cost =
        b.total_cost ? *b.total_cost : static_cast<double>(q.available_quantity) * q.rate_per_share;
    // The expiresAt text is used verbatim ahead of expirationTime; with neither, expires stays
    // unset.
    if (b.expires_at) {
      q.expires = std::move(*b.expires_at);
    } else if (b.expiration_time) {
      q.expires = format_epoch_ms(*b.expiration_time);
    }
    r.quote = std::move(q);
  }
  // Without createdTime the clock is read, so the same body decoded twice can give different
  // times.
  r.created_time = b.created_time ? format_epoch_ms(*b.created_time)
                                  : format_utc_time(std::chrono::system_clock::now());
  return r;
}

}  // namespace

BodyDecode decode_short_locate_destinations(const Json& body) {
  std::vector<std::string> codes;
  Status status = read_wire_record(body, "struct ShortLocateDestinationsBody", {"destinationCodes"},
                                   {}, [&](std::size_t /*index*/, const Json& v) -> Status {
                                     // Not optional: null fails like any other non-list.
                                     if (v.is_null()) return invalid_type_error(v, "a sequence");
                                     auto read = read_text_list(v);
                                     if (!read) return read.take_error();
                                     codes = std::move(**read);
                                     return {};
                                   });
  if (!status) return status.take_error();
  return std::optional<StreamMessage>(StreamMessage::ShortLocateDestinations{std::move(codes)});
}

BodyDecode decode_short_locate_update(std::string_view type, const Json& body,
                                      const WsLineSink& lines) {
  // The raw line is written before the read, labelled with the actual update type.
  if (lines.enabled()) lines.write(fmt::format("[ws] {} raw body: {}", type, compact_json(body)));
  auto read = read_update_body(body);
  if (!read) return read.take_error();
  ShortLocateUpdateBody& b = *read;
  // With neither id, the empty optional becomes an Unknown message without the parse-failure line.
  if (!b.id && !b.request_id) {
    if (lines.enabled()) {
      lines.write(fmt::format("[ws] Failed to convert {} body to ShortLocateRequest", type));
    }
    return std::optional<StreamMessage>();
  }
  // When both are present, id wins over requestId.
  std::string id = b.id ? std::move(*b.id) : std::move(*b.request_id);
  return std::optional<StreamMessage>(
      StreamMessage::ShortLocateUpdate{build_request(b, std::move(id))});
}

}  // namespace pltrader
