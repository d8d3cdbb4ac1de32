// Message numbers, event numbers and timer constants of the transport layer. The values
// travel in messages and events between objects and are never renumbered or reused.
#pragma once

#include <cstdint>

namespace corvia {

// Message numbers of the switchboard. Numbers handed out by XWMSwitchboard::allocateId lie
// in [kFirstAllocatedId, kLastAllocatedId]; the window procedure routes
// [kFirstRoutedId, kLastRoutedId] to handlers (kLastRoutedId only through registerId).
constexpr uint32_t kFirstRoutedId = 1025;
constexpr uint32_t kFirstAllocatedId = 1025;
constexpr uint32_t kLastAllocatedId = 1523;
constexpr uint32_t kLastRoutedId = 1524;
// The switchboard's own message that frees what deleteSoon holds; outside the routed range.
constexpr uint32_t kMessageDeleteSoon = 1024;

// UListener events of the transport layer.
constexpr int kEventReaderData = 1;         // data event of the request reader
constexpr int kEventConnectionPending = 1;  // a connection waits at the listening socket
constexpr int kEventListenError = 2;        // the listening socket failed
constexpr int kEventRequestData = 3000;     // data event of an outgoing request
constexpr int kEventRequestRead = 12100;    // the request reader has a whole request

// UEventSink events of an outgoing HTTP connection to its owner.
constexpr int kEventHttpHead = 3050;  // the answer's head was read; code: the status code
constexpr int kEventHttpDone = 3051;  // the exchange is over; code: a CHttpSocket::HSERR
constexpr int kEventHttpSent = 3052;  // the request was written whole; code 0

// Connection status events (UListener events of a connection's receiver).
constexpr int kStatusConnected = 4000;   // connected (0), or the attempt failed (error)
constexpr int kStatusClosed = 4001;      // closed by the peer (0), timeout or abort (65535)
constexpr int kStatusSendFailed = 4002;  // a send failed; the output queue was dropped
constexpr int kStatusRecvFailed = 4003;  // a receive failed, or the sink took fewer bytes
constexpr int kStatusPeerEnded = 4004;   // the peer ended its sending
constexpr int kStatusAborted = 4005;     // closed after the owner asked for it
constexpr int kStatusNoSocket = 4006;    // no socket, or its events could not be selected

// wParam values of messages a connection posts to its own number.
constexpr uint32_t kPostStatus = 6000;      // a status event: lParam = code | argument << 16
constexpr uint32_t kPostReadPass = 10000;   // a TClient read pass
constexpr uint32_t kPostWritePass = 10001;  // a TClient write pass

}  // namespace corvia
