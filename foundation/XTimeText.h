// Texts of numbers, times and spans for pages and the activity display. Every text is made by
// our own code in the "C" form (decimal point ".", English names) whatever the process locale.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/XTime.h"

namespace corvia {

// Decimal text of `value` ("-12", "0"), no leading zeros.
RWCString longToText(int32_t value);

// The same text as longToText.
RWCString formatLong(int32_t value);

// `value` with six decimals ("3.500000", "-0.000001"); "nan", "inf" or "-inf" when not finite.
RWCString doubleToText(double value);

// The local time of day as "9:05 am", "12:05 am", "12:00 pm", "11:59 pm"; "" when the zone
// rules cannot place the time.
RWCString timeOfDayText(XTime t);

// "N days, N hours, N minutes, N seconds" from the largest non-zero unit down, every lower
// unit included: "0 seconds", "1 hours, 0 minutes, 0 seconds".
RWCString durationText(XTimeSpan span);

// `t` as seen from XTime::now(), by local calendar days: "<duration> ago" / "<duration> from
// now" within the same day and under an hour; "at 9:05 am today", "at ... yesterday",
// "at ... tomorrow"; "Monday at 9:05 am" within 2 to 6 days; otherwise
// "Monday, March 03, 1997 at 9:05 am". A time equal to now gives "0 seconds from now".
RWCString relativeTimeText(XTime t);

}  // namespace corvia
