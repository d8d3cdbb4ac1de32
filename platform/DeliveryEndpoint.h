// Frame kinds of delivery's endpoint on the per-user channel (Channel.h), named after
// delivery's main window class: what a second delivery and the front end ask the running
// delivery. Every request gets one answer.
//   request                          answer
//   'C' a command line and its NUL   'A' empty, once the line ran
//   'T' empty                        't' the main window's title
//   'S' a show command, decimal      's' empty, once the main window was shown or hidden
//       (0 hides, 5 shows)
//   'M' empty                        'm' the title of the open modal dialog; empty when none
//   'R' empty                        'r' empty, once the open modal dialog was raised
#pragma once

namespace platform {

constexpr char kDeliveryHandOverRequest = 'C';
constexpr char kDeliveryHandOverAnswer = 'A';
constexpr char kDeliveryTitleRequest = 'T';
constexpr char kDeliveryTitleAnswer = 't';
constexpr char kDeliveryShowRequest = 'S';
constexpr char kDeliveryShowAnswer = 's';
constexpr char kDeliveryModalRequest = 'M';
constexpr char kDeliveryModalAnswer = 'm';
constexpr char kDeliveryRaiseModalRequest = 'R';
constexpr char kDeliveryRaiseModalAnswer = 'r';

}  // namespace platform
