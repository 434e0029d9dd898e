#pragma once

#include "ipc/contract.hpp"
#include "services/http/http_transfers.hpp"

namespace vellumcord {

// The HTTP service for the page (HttpTransfers behind the contract):
//   "http.fetch" {method, url, headers: [name, value][], body: text | null} → a request id;
//   "http.fetch_send" {rid} → {status, statusText, url, headers: [name, value][]};
//   "http.fetch_read_body" {rid} → {bytes: the next piece of the body in base64 ("" at its end),
//     end: whether the body ends with it};
//   "http.fetch_cancel" / "http.fetch_cancel_body" {rid} → null; what waits fails with "Request cancelled".
void declareHttp(OperationTable& operations, HttpOptions options);

// The cockpit's options: the two API host patterns, the dev stack's CA in the dev flavor.
HttpOptions cockpitHttpOptions();

}
